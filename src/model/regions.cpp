/*
 * Turns an observed pattern of choices into a signed list of threshold rectangles, so that summing
 * weight times probability gives the chance that the pattern is an equilibrium and no lower one
 * is. Each pattern becomes a rectangle, the lower patterns that overlap the observed one become
 * candidates, and their non-empty intersections become rows. One builder serves both public
 * tables, which differ only in how a row is weighted.
 */
#include "model/regions.h"

#include <algorithm>
#include <array>

#include "core/settings.h"
#include "numerics/combinatorics.h"

namespace norv {

namespace {

// Per group size 0 .. kMaxGroupSize.
constexpr std::array<int, kMaxGroupSize + 1> kMaxRegions = {0,  0,  2,  4,   8,   15,
                                                            28, 51, 92, 164, 290, 509};

// The tighter bound wins: the larger of two lower bounds, the smaller of two upper ones. b must be
// as long as a.
template <class T>
std::vector<T> intersect(std::span<const T> a, std::span<const T> b) {
  const std::size_t h = a.size() / 2;
  std::vector<T> r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    r[i] = i < h ? std::max(a[i], b[i]) : std::min(a[i], b[i]);
  return r;
}

// The lower bound is exclusive, so equal bounds hold no threshold and count as empty; so does a
// NaN bound.
template <class T>
bool nonempty(std::span<const T> r) {
  const std::size_t h = r.size() / 2;
  for (std::size_t i = 0; i < h; ++i)
    if (!(r[i] < r[h + i])) return false;
  return true;
}

struct Candidate {
  int own;      // own choice of the lower pattern
  int friends;  // friends choosing 1 in it
  std::int32_t coef;
  // Already cut down to the observed pattern's rectangle.
  std::vector<std::int32_t> rect;
};

struct Row {
  std::int64_t product;   // the product of the candidates' coefficients, signed
  // 32 bits suffice: k = 10 gives at most 9 + 10 = 19 candidates.
  std::uint32_t members;  // bit a set when candidate a is in the chain
  std::vector<std::int32_t> rect;
};

// Arrangements of the k observed choosers that a chain of lower patterns stands for:
// the chooser sets are nested, so going down the chain each set is a subset of the one
// above it.
std::int32_t chain_count(const std::vector<Candidate>& cands, std::uint32_t members, int k) {
  std::array<std::pair<int, int>, 32> chain{};
  int len = 0;
  for (std::size_t a = 0; a < cands.size(); ++a)
    if (members & (1u << a)) chain[len++] = {cands[a].own + cands[a].friends, cands[a].friends};
  // Largest chooser set first, ties by more friends. As own is 0 or 1, the friend counts then
  // never rise along the chain, which the nested binomials below need.
  std::sort(chain.begin(), chain.begin() + len, [](auto l, auto r) { return l > r; });
  std::int32_t c = 1;
  int above = k;
  for (int i = 0; i < len; ++i) {
    // For k = 5 and friend counts 3 then 1: C(5,3) * C(3,1) = 30, positive because the length is
    // even.
    c *= nchoosek0(above, chain[i].second);
    above = chain[i].second;
  }
  return len % 2 == 0 ? c : -c;
}

std::vector<std::int32_t> build(int y, int k, int n, bool chain_weights) {
  const int rows = maxregions(n);
  const int cols = 2 * n + 1;
  std::vector<std::int32_t> table(static_cast<std::size_t>(rows) * cols, 0);
  // Leaves before eqrange, which writes element 0 and so needs n >= 1.
  if (rows == 0) return table;
  const std::vector<std::int32_t> r0 = eqrange(y, k, n);

  std::vector<Candidate> cands;
  // j = k - 1 is left out because it cannot overlap: the friend who switches would need a
  // threshold both above and at most K - 1, K being the observed number of choosers.
  if (k > 1)
    for (int j = 0; j <= k - 2; ++j) {
      auto r = rintersecti(eqrange(y, j, n), r0);
      if (nonemptyi(r)) cands.push_back({y, j, nchoosek0(k, j), std::move(r)});
    }
  // Own choice drops to 0 here. j = k is left out for the same reason, with the individual as the
  // one who switches.
  if (y > 0 && k > 0)
    for (int j = 0; j <= k - 1; ++j) {
      auto r = rintersecti(eqrange(0, j, n), r0);
      if (nonemptyi(r)) cands.push_back({0, j, nchoosek0(k, j), std::move(r)});
    }

  // Built before the final negation, as inclusion-exclusion: row 1 is -R0, a candidate +c,
  // an intersection with row r -(c * weight of r).
  std::vector<Row> built;
  built.push_back({-1, 0u, r0});
  if (!cands.empty()) built.push_back({cands[0].coef, 1u, cands[0].rect});
  for (std::size_t a = 1; a < cands.size(); ++a) {
    // Fixed before the push, so candidate a joins only rows of earlier candidates and no subset
    // appears twice. A dropped empty intersection loses nothing, as adding candidates cannot make
    // it non-empty.
    const std::size_t old = built.size();
    built.push_back({cands[a].coef, 1u << a, cands[a].rect});
    // Row 0 is skipped because every candidate already lies inside it.
    for (std::size_t r = 1; r < old; ++r) {
      auto x = rintersecti(cands[a].rect, built[r].rect);
      if (nonemptyi(x))
        built.push_back({-(static_cast<std::int64_t>(cands[a].coef) * built[r].product),
                         built[r].members | (1u << a), std::move(x)});
    }
  }
  // Rows not reached keep the zero fill, which marks them blank by their weight of 0.
  for (std::size_t r = 0; r < built.size() && r < static_cast<std::size_t>(rows); ++r) {
    const std::int32_t w = r == 0 ? 1
                                  : (chain_weights ? chain_count(cands, built[r].members, k)
                                                   : static_cast<std::int32_t>(-built[r].product));
    table[r] = w;
    // Column 0 holds the weight, so bound c goes to column c + 1.
    for (int c = 0; c < 2 * n; ++c)
      table[static_cast<std::size_t>(c + 1) * rows + r] =
          built[r].rect[static_cast<std::size_t>(c)];
  }
  return table;
}

}  // namespace

int maxregions(int n) {
  return n >= 1 && n <= kMaxGroupSize ? kMaxRegions[static_cast<std::size_t>(n)] : 0;
}

std::vector<std::int32_t> eqrange(int i, int m, int n) {
  std::vector<int> t(static_cast<std::size_t>(n));
  // m must be at most n - 1, or the second loop overwrites the own choice.
  t[0] = i;
  for (int j = 2; j <= n - m; ++j) t[static_cast<std::size_t>(j - 1)] = 0;
  for (int j = n - m + 1; j <= n; ++j) t[static_cast<std::size_t>(j - 1)] = 1;
  const int K = i + m;
  std::vector<std::int32_t> r(2 * static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const bool chooses = t[static_cast<std::size_t>(j)] == 1;
    // For n = 3, i = 1, m = 1, K is 2: choosers 1 and 3 get an upper bound of 1, member 2 a lower
    // bound of 2.
    r[static_cast<std::size_t>(j)] = chooses ? -kOpenSide : K;
    r[static_cast<std::size_t>(n + j)] = chooses ? K - 1 : kOpenSide;
  }
  return r;
}

// The named versions let callers pass vectors, which template deduction would not convert to
// spans.
std::vector<std::int32_t> rintersecti(std::span<const std::int32_t> a,
                                      std::span<const std::int32_t> b) {
  return intersect(a, b);
}
std::vector<float> rintersects(std::span<const float> a, std::span<const float> b) {
  return intersect(a, b);
}
std::vector<double> rintersectd(std::span<const double> a, std::span<const double> b) {
  return intersect(a, b);
}
bool nonemptyi(std::span<const std::int32_t> r) {
  return nonempty(r);
}
bool nonemptys(std::span<const float> r) {
  return nonempty(r);
}
bool nonemptyd(std::span<const double> r) {
  return nonempty(r);
}

std::vector<std::int32_t> eqregion(int y, int k, int n) {
  return build(y, k, n, true);
}

// For k = 5 with friend counts 3 and 1 the weight is 10 * 5 = 50, against 30 by chains.
std::vector<std::int32_t> eqregion_product_weights(int y, int k, int n) {
  return build(y, k, n, false);
}

}  // namespace norv
