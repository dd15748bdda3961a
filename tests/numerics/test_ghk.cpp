#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/ghk.h"
#include "numerics/normal.h"
#include "support/numbers.h"

namespace norv {
namespace {

using norv_test::Phi;
using norv_test::uniform_draws;

TEST(Ghkdu, OneDimensionIsExactWhateverTheDraws) {
  const DrawsByCoord d(uniform_draws(3, 17, 1), 3, 17);
  GhkWork w;
  const std::vector<double> mu = {0.4}, L = {2.0}, a = {-1.0}, b = {3.0};
  EXPECT_DOUBLE_EQ(ghkdu({mu, L, 1}, {a, b}, d, w), cdfn0d((3.0 - 0.4) / 2.0) - cdfn0d(-1.4 / 2.0));
}

TEST(Ghkdu, BoxOpenOnEverySideGivesExactlyOne) {
  const int m = 5;
  const DrawsByCoord d(uniform_draws(m, 33, 2), m, 33);
  GhkWork w;
  std::vector<double> L(m * m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = j; i < m; ++i) L[j * m + i] = i == j ? 1.5 : 0.7;
  const std::vector<double> mu = {1e5, -3, 0, 2, 7};
  const std::vector<double> a(m, -2147483647.0), b(m, 2147483647.0);
  EXPECT_EQ(ghkdu({mu, L, m}, {a, b}, d, w), 1.0);
}

TEST(Ghkdu, IdentityFactorGivesTheProductOfTheIntervals) {
  const int m = 4, nsim = 25;
  const DrawsByCoord d(uniform_draws(m, nsim, 3), m, nsim);
  GhkWork w;
  std::vector<double> L(m * m, 0.0);
  for (int j = 0; j < m; ++j) L[j * m + j] = 1.0;
  const std::vector<double> mu = {0.1, -0.5, 1.0, 0.0};
  const std::vector<double> a = {-1.0, -2147483647.0, 0.0, -0.3};
  const std::vector<double> b = {0.5, 0.2, 2147483647.0, 1.7};
  double expected = 1.0;
  for (int j = 0; j < m; ++j) expected *= Phi(b[j] - mu[j]) - Phi(a[j] - mu[j]);
  const double p = ghkdu({mu, L, m}, {a, b}, d, w);
  EXPECT_NEAR(p, expected, 1e-11);
  EXPECT_EQ(ghkdu({mu, L, m}, {a, b}, d, w), p);  // same draws, same value
}

// P(a < v + F z <= b) for two dimensions by Simpson's rule over the first coordinate.
double bivariate_box(const std::vector<double>& v, const std::vector<double>& F,
                     const std::vector<double>& a, const std::vector<double>& b) {
  const double f11 = F[0], f21 = F[1], f22 = F[3];
  const double lo = std::max((a[0] - v[0]) / f11, -9.0), hi = std::min((b[0] - v[0]) / f11, 9.0);
  const int steps = 4000;
  const double h = (hi - lo) / steps;
  double s = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double z = lo + i * h;
    const double g = std::exp(-0.5 * z * z) / std::sqrt(2.0 * M_PI) *
                     (Phi((b[1] - v[1] - f21 * z) / f22) - Phi((a[1] - v[1] - f21 * z) / f22));
    s += g * (i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0));
  }
  return s * h / 3.0;
}

TEST(Ghkdu, ConvergesToTheBivariateNormalProbability) {
  const int nsim = 20000;
  const std::vector<double> v = {0.3, -0.4};
  const std::vector<double> F = {1.2, 0.9, 0.0, 0.8};  // strong correlation
  const std::vector<double> a = {-0.5, -2147483647.0}, b = {2147483647.0, 0.1};
  const double exact = bivariate_box(v, F, a, b);
  // Ten independent sets of draws: their spread states the simulation error honestly.
  const int reps = 10;
  double sum = 0.0, sum2 = 0.0;
  GhkWork w;
  for (int r = 0; r < reps; ++r) {
    const DrawsByCoord d(uniform_draws(2, nsim, 100 + r), 2, nsim);
    const double p = ghkdu({v, F, 2}, {a, b}, d, w);
    sum += p;
    sum2 += p * p;
  }
  const double mean = sum / reps;
  const double se = std::sqrt(std::max(sum2 / reps - mean * mean, 0.0) / (reps - 1));
  EXPECT_LT(se, 2e-3);
  EXPECT_NEAR(mean, exact, 4.0 * se + 1e-9) << "exact " << exact;
}

// One step of the recursion written out for three coordinates and two draws, with a draws
// array that has one row more than the box: draw row k must drive coordinate k, and the
// truncated value of a draw u is Phi^-1(lo u + (1 - u) hi) (u = 1 at the lower end).
TEST(Ghkdu, DrawRowKDrivesCoordinateK) {
  const int m = 4, nsim = 2, n = 3;
  // u(k, r) at [(r - 1) m + (k - 1)]: the rows differ so a shifted row shows.
  const std::vector<double> u = {0.15, 0.8, 0.45, 0.99, 0.7, 0.25, 0.9, 0.05};
  const DrawsByCoord d(u, m, nsim);
  GhkWork w;
  // Lower factor, column by column with leading dimension 3; the upper triangle holds
  // values the kernel must not read.
  const std::vector<double> L = {1.1, 0.6, -0.4, 99.0, 0.9, 0.5, 99.0, 99.0, 1.3};
  const std::vector<double> mu = {0.2, -0.3, 0.5};
  const std::vector<double> a = {-0.8, -1.0, -2147483647.0}, b = {1.5, 0.7, 1.2};
  auto Lat = [&](int i, int j) { return L[(j - 1) * n + (i - 1)]; };
  double expected = 0.0;
  for (int r = 0; r < nsim; ++r) {
    auto uu = [&](int k) { return u[r * m + (k - 1)]; };
    double lo = cdfn0d((a[0] - mu[0]) / Lat(1, 1)), hi = cdfn0d((b[0] - mu[0]) / Lat(1, 1));
    double p = hi - lo;
    std::vector<double> eta;
    for (int j = 2; j <= n; ++j) {
      eta.push_back(cdfinvn0d(lo * uu(j - 1) + (1.0 - uu(j - 1)) * hi));
      double s = 0.0;
      for (int k = 1; k < j; ++k) s += Lat(j, k) * eta[k - 1];
      lo = a[j - 1] <= -2147483647.0 ? 0.0 : cdfn0d((a[j - 1] - mu[j - 1] - s) / Lat(j, j));
      hi = cdfn0d((b[j - 1] - mu[j - 1] - s) / Lat(j, j));
      p *= hi - lo;
    }
    expected += p;
  }
  expected /= nsim;
  EXPECT_NEAR(ghkdu({mu, L, n}, {a, b}, d, w), expected, 1e-14);
}

// --- the table kernel: boxes sharing leading bounds ---

constexpr double kOpen = 2147483647.0;

// A lower factor with unequal entries, m x m column by column.
std::vector<double> some_factor(int m, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(-0.6, 0.6);
  std::vector<double> L(static_cast<std::size_t>(m) * m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = j; i < m; ++i) L[j * m + i] = i == j ? 1.0 + std::fabs(d(gen)) * 3.0 : d(gen);
  return L;
}

// Boxes of dimension 4 built to share prefixes in every way: whole coordinates, a lower
// bound alone, open sides on both, one, or neither side, duplicates, and nothing at all.
struct BoxList {
  std::vector<double> lower, upper;
  void add(std::vector<double> a, std::vector<double> b) {
    lower.insert(lower.end(), a.begin(), a.end());
    upper.insert(upper.end(), b.begin(), b.end());
  }
};
BoxList prefix_boxes() {
  BoxList l;
  l.add({0, -kOpen, 1, 2}, {2, 1, 3, kOpen});
  l.add({0, -kOpen, 1, -kOpen}, {2, 1, 3, 1});          // shares 3 coordinates
  l.add({0, -kOpen, 1, 2}, {2, 1, 4, kOpen});           // shares 2 coordinates and a3
  l.add({-kOpen, -kOpen, 0, 1}, {kOpen, kOpen, 2, 3});  // open coordinates first
  l.add({-kOpen, -kOpen, 0, 1}, {kOpen, 1, 2, 3});
  l.add({0, -kOpen, 1, 2}, {2, 1, 3, kOpen});  // a duplicate of the first
  l.add({1, 0, -kOpen, 0}, {kOpen, 2, kOpen, 2});
  l.add({1, 0, 0, 0}, {kOpen, 2, kOpen, 2});
  l.add({0, -kOpen, -kOpen, -kOpen}, {2, kOpen, kOpen, kOpen});
  l.add({0, -kOpen, -kOpen, 1}, {2, kOpen, kOpen, 3});
  return l;
}

TEST(GhkBoxes, EveryBoxGetsExactlyItsOwnGhkduValue) {
  const int m = 4;
  const BoxList l = prefix_boxes();
  const std::size_t boxes = l.lower.size() / m;
  const BoxSequence q = box_sequence(l.lower, l.upper, m);
  ASSERT_EQ(q.size(), boxes);
  for (int nsim : {1, 3, 4, 7, 16, 50}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      const DrawsByCoord d(uniform_draws(m, nsim, seed), m, nsim);
      const std::vector<double> L = some_factor(m, seed);
      const std::vector<double> mu = {0.3 * seed, -0.7, 1.9, 0.2 - seed};
      GhkWork w;
      GhkBoxWork bw;
      std::vector<double> prob(boxes, -1.0);
      ghk_boxes({mu, L, m}, q, d, bw, prob);
      for (std::size_t r = 0; r < boxes; ++r) {
        const std::span<const double> a(l.lower.data() + r * m, m), b(l.upper.data() + r * m, m);
        EXPECT_EQ(prob[r], ghkdu({mu, L, m}, {a, b}, d, w)) << "box " << r << " nsim " << nsim;
      }
    }
  }
}

TEST(GhkBoxes, VisitsBoxesInTheOrderOfTheirBoundsAndCountsWhatTheyShare) {
  BoxList l;
  l.add({1, 0}, {2, 5});
  l.add({0, 0}, {2, 4});
  l.add({0, 0}, {2, 5});
  l.add({0, 1}, {3, 5});
  const BoxSequence q = box_sequence(l.lower, l.upper, 2);
  EXPECT_EQ(q.source, (std::vector<std::size_t>{1, 2, 3, 0}));
  // (0,2,0,4), (0,2,0,5): a1 b1 a2; (0,3,1,5): a1; (1,2,0,5): nothing
  EXPECT_EQ(q.shared, (std::vector<int>{0, 3, 1, 0}));
  EXPECT_EQ(q.lower, (std::vector<double>{0, 0, 0, 0, 0, 1, 1, 0}));
  EXPECT_EQ(q.upper, (std::vector<double>{2, 4, 2, 5, 3, 5, 2, 5}));
  // ghkdu: box by box, the Phi of both ends of coordinate 2 and the draw of coordinate 1;
  // shared: the second box reuses its draw and lower end.
  const NormalCallCount one = ghkdu_calls(q, 10), shared = ghk_boxes_calls(q, 10);
  EXPECT_EQ(one.phi, 4 * 2 * 10);
  EXPECT_EQ(one.phiinv, 4 * 10);
  EXPECT_EQ(shared.phi, (2 + 1 + 2 + 2) * 10);
  EXPECT_EQ(shared.phiinv, 3 * 10);
}

}  // namespace
}  // namespace norv
