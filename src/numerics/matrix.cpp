/*
 * Factors, inverts and combines small dense matrices held column by column in flat arrays, with
 * 1-based indices mapped onto them by a local accessor. The Cholesky routines work on a copy and
 * return the factor, while the inverse overwrites its argument. The inverse draws on two of the
 * general helpers: the logical outer product marks the elements still eligible as pivots, and the
 * span swap exchanges rows through scratch buffers. Only the inverse reports failure, through the
 * fatal stop.
 */
#include "numerics/matrix.h"

#include <cmath>
#include <cstddef>

#include "core/fatal.h"

namespace norv {

namespace {

// Builds U row by row, accumulating each sum in double whatever T is. The input must hold at least
// n * n elements and be positive definite: a negative pivot makes the square root NaN, which
// spreads into later rows without a stop. For rows (4, 2) and (2, 5), d[0] = 2, U(1,2) = 2 / 2 = 1
// and d[1] = sqrt(5 - 1) = 2.
template <class T>
std::vector<T> cholesky_upper(std::span<const T> a, int n) {
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<T> r(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(nn * nn));
  std::vector<T> d(nn);
  auto at = [&](int i, int j) -> T& {
    return r[static_cast<std::size_t>(j - 1) * nn + static_cast<std::size_t>(i - 1)];
  };
  for (int i = 1; i <= n; ++i) {
    double s = at(i, i);
    // Rows k < i of U are already final above the diagonal, so this subtracts the squares of
    // column i's finished entries.
    for (int k = 1; k < i; ++k) s -= static_cast<double>(at(k, i)) * at(k, i);
    d[static_cast<std::size_t>(i - 1)] = static_cast<T>(std::sqrt(s));
    for (int j = i + 1; j <= n; ++j) {
      // at(j, i) still holds a(j, i): the lower triangle is only cleared at the end.
      double t = at(j, i);
      for (int k = 1; k < i; ++k) t -= static_cast<double>(at(k, i)) * at(k, j);
      at(i, j) = static_cast<T>(t / d[static_cast<std::size_t>(i - 1)]);
    }
  }
  for (int i = 1; i <= n; ++i) {
    at(i, i) = d[static_cast<std::size_t>(i - 1)];
    for (int j = i + 1; j <= n; ++j) at(j, i) = T(0);
  }
  return r;
}

}  // namespace

std::vector<double> chold(std::span<const double> a, int n) {
  return cholesky_upper(a, n);
}

// Repeats the elimination instead of calling the template, whose double sums would round
// differently.
std::vector<float> chols(std::span<const float> a, int n) {
  // Single precision throughout, sums included.
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<float> r(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(nn * nn));
  std::vector<float> d(nn);
  auto at = [&](int i, int j) -> float& {
    return r[static_cast<std::size_t>(j - 1) * nn + static_cast<std::size_t>(i - 1)];
  };
  for (int i = 1; i <= n; ++i) {
    float s = at(i, i);
    for (int k = 1; k < i; ++k) s -= at(k, i) * at(k, i);
    d[static_cast<std::size_t>(i - 1)] = std::sqrt(s);
    for (int j = i + 1; j <= n; ++j) {
      float t = at(j, i);
      for (int k = 1; k < i; ++k) t -= at(k, i) * at(k, j);
      at(i, j) = t / d[static_cast<std::size_t>(i - 1)];
    }
  }
  for (int i = 1; i <= n; ++i) {
    at(i, i) = d[static_cast<std::size_t>(i - 1)];
    for (int j = i + 1; j <= n; ++j) at(j, i) = 0.0f;
  }
  return r;
}

// Stops at the shorter span; the tail of a longer one is left alone.
void swap(std::span<double> a, std::span<double> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// The result has a.size() rows and b.size() columns: column j is a scaled by b[j].
std::vector<double> outerprod(std::span<const double> a, std::span<const double> b) {
  std::vector<double> r(a.size() * b.size());
  for (std::size_t j = 0; j < b.size(); ++j)
    for (std::size_t i = 0; i < a.size(); ++i) r[j * a.size() + i] = a[i] * b[j];
  return r;
}

std::vector<bool> outerand(const std::vector<bool>& a, const std::vector<bool>& b) {
  std::vector<bool> r(a.size() * b.size());
  for (std::size_t j = 0; j < b.size(); ++j)
    for (std::size_t i = 0; i < a.size(); ++i) r[j * a.size() + i] = a[i] && b[j];
  return r;
}

void inversed(std::span<double> a, int n) {
  // Gauss-Jordan elimination with full pivoting; rows and columns are 1-based below.
  const std::size_t nn = static_cast<std::size_t>(n);
  auto at = [&](int i, int j) -> double& {
    return a[static_cast<std::size_t>(j - 1) * nn + static_cast<std::size_t>(i - 1)];
  };
  std::vector<int> ipiv(nn, 0), indxr(nn, 0), indxc(nn, 0);
  std::vector<double> row(nn), row2(nn), col(nn);
  auto get_row = [&](int i, std::vector<double>& out) {
    for (int j = 1; j <= n; ++j) out[static_cast<std::size_t>(j - 1)] = at(i, j);
  };
  auto put_row = [&](int i, const std::vector<double>& in) {
    for (int j = 1; j <= n; ++j) at(i, j) = in[static_cast<std::size_t>(j - 1)];
  };
  for (int pass = 1; pass <= n; ++pass) {
    std::vector<bool> free(nn);
    // An index leaves the free set once it has served as a pivot column.
    for (std::size_t i = 0; i < nn; ++i) free[i] = ipiv[i] != 1;
    const std::vector<bool> mask = outerand(free, free);
    int irow = 0, icol = 0;
    double big = -1.0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        const std::size_t idx =
            static_cast<std::size_t>(j - 1) * nn + static_cast<std::size_t>(i - 1);
        // The irow == 0 test accepts the first eligible element unconditionally, so a pivot is
        // found even when comparisons with NaN fail. Ties keep the earliest in column order.
        if (mask[idx] && (irow == 0 || std::fabs(at(i, j)) > big)) {
          big = std::fabs(at(i, j));
          irow = i;
          icol = j;
        }
      }
    if (irow == 0 || ++ipiv[static_cast<std::size_t>(icol - 1)] > 1) fatal_stop("Singular matrix");
    // Moves the pivot onto the diagonal at (icol, icol); the row exchange is undone after the last
    // pass.
    if (irow != icol) {
      get_row(irow, row);
      get_row(icol, row2);
      swap(row, row2);
      put_row(irow, row);
      put_row(icol, row2);
    }
    indxr[static_cast<std::size_t>(pass - 1)] = irow;
    indxc[static_cast<std::size_t>(pass - 1)] = icol;
    if (at(icol, icol) == 0.0) fatal_stop("Singular matrix");
    const double pinv = 1.0 / at(icol, icol);
    // The pivot column's place is reused for the inverse's column, so the pivot becomes 1 before
    // its row is scaled.
    at(icol, icol) = 1.0;
    for (int j = 1; j <= n; ++j) at(icol, j) *= pinv;
    // The multipliers must be saved before the column is cleared, since the elimination below
    // needs them.
    for (int i = 1; i <= n; ++i) col[static_cast<std::size_t>(i - 1)] = at(i, icol);
    for (int i = 1; i <= n; ++i) at(i, icol) = 0.0;
    at(icol, icol) = pinv;
    get_row(icol, row);
    for (int i = 1; i <= n; ++i) {
      if (i == icol) continue;
      const double vi = col[static_cast<std::size_t>(i - 1)];
      for (int j = 1; j <= n; ++j) at(i, j) -= vi * row[static_cast<std::size_t>(j - 1)];
    }
  }
  // Row exchanges of the matrix become column exchanges of its inverse, undone last first. For
  // rows (0, 2) and (4, 0), the pivot 4 swaps the rows, the reduced result is diag(0.25, 0.5), and
  // swapping columns 2 and 1 gives rows (0, 0.25) and (0.5, 0).
  for (int pass = n; pass >= 1; --pass) {
    const int r = indxr[static_cast<std::size_t>(pass - 1)];
    const int c = indxc[static_cast<std::size_t>(pass - 1)];
    if (r != c)
      for (int i = 1; i <= n; ++i) std::swap(at(i, r), at(i, c));
  }
}

}  // namespace norv
