#include "numerics/ols.h"

#include <cmath>
#include <cstddef>

namespace norv {

namespace {

// Normal equations (X'X) b = X'y solved by a Cholesky factorisation without pivoting.
// Sums are accumulated in double; T is the storage precision of the matrices.
template <typename T>
std::vector<T> ols_normal_equations(std::span<const T> X, int m, int k, std::span<const T> y) {
  if (k <= 0) return {};
  const std::size_t mm = m > 0 ? static_cast<std::size_t>(m) : 0;
  const std::size_t kk = static_cast<std::size_t>(k);
  auto xat = [&](std::size_t r, std::size_t c) { return static_cast<double>(X[c * mm + r]); };

  // A = X'X (column by column), v = X'y.
  std::vector<T> a(kk * kk);
  std::vector<T> v(kk);
  for (std::size_t i = 0; i < kk; ++i) {
    for (std::size_t j = 0; j < kk; ++j) {
      double s = 0.0;
      for (std::size_t r = 0; r < mm; ++r) s += xat(r, i) * xat(r, j);
      a[j * kk + i] = static_cast<T>(s);
    }
    double s = 0.0;
    for (std::size_t r = 0; r < mm; ++r) s += xat(r, i) * static_cast<double>(y[r]);
    v[i] = static_cast<T>(s);
  }
  auto at = [&](std::size_t i, std::size_t j) -> T& { return a[j * kk + i]; };

  // A = G G': the diagonal of G in d, its strict lower triangle over A's lower triangle.
  std::vector<T> d(kk);
  for (std::size_t i = 0; i < kk; ++i) {
    double s = static_cast<double>(at(i, i));
    for (std::size_t q = 0; q < i; ++q) {
      const double g = static_cast<double>(at(i, q));
      s -= g * g;
    }
    d[i] = static_cast<T>(std::sqrt(static_cast<T>(s)));
    for (std::size_t j = i + 1; j < kk; ++j) {
      double t = static_cast<double>(at(i, j));
      for (std::size_t q = 0; q < i; ++q) {
        t -= static_cast<double>(at(i, q)) * static_cast<double>(at(j, q));
      }
      at(j, i) = static_cast<T>(t / static_cast<double>(d[i]));
    }
  }

  // Forward substitution G z = v, then back substitution G' b = z.
  std::vector<T> z(kk);
  for (std::size_t i = 0; i < kk; ++i) {
    double s = static_cast<double>(v[i]);
    for (std::size_t q = 0; q < i; ++q) s -= static_cast<double>(at(i, q)) * z[q];
    z[i] = static_cast<T>(s / static_cast<double>(d[i]));
  }
  std::vector<T> b(kk);
  for (std::size_t i = kk; i-- > 0;) {
    double s = static_cast<double>(z[i]);
    for (std::size_t q = i + 1; q < kk; ++q) s -= static_cast<double>(at(q, i)) * b[q];
    b[i] = static_cast<T>(s / static_cast<double>(d[i]));
  }
  return b;
}

}  // namespace

std::vector<double> olsd(std::span<const double> X, int m, int k, std::span<const double> y) {
  return ols_normal_equations<double>(X, m, k, y);
}

std::vector<float> olss(std::span<const float> X, int m, int k, std::span<const float> y) {
  return ols_normal_equations<float>(X, m, k, y);
}

}  // namespace norv
