#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/covariance.h"
#include "model/simulators.h"
#include "numerics/combinatorics.h"
#include "numerics/ghk.h"
#include "numerics/matrix.h"
#include "numerics/normal.h"
#include "support/numbers.h"

namespace norv {
namespace {

using norv_test::Phi;
using norv_test::uniform_draws;

// Lower factor of makew's W, m x m column by column.
std::vector<double> lower_factor(double vx, double rx, double re, double g, int m) {
  const std::vector<double> U = chold(makew(vx, rx, re, g, m), m);
  std::vector<double> L(U.size());
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) L[j * m + i] = U[i * m + j];
  return L;
}

// --- selection weights of single draws ---

struct SelCase {
  std::vector<double> T;
  int K;
  Selection rule;
  double expected;
};

class SelectionOfADraw : public ::testing::TestWithParam<SelCase> {};

TEST_P(SelectionOfADraw, Weight) {
  const SelCase c = GetParam();
  const int n = static_cast<int>(c.T.size());
  double sel = -1.0;
  selection_weights(c.T.data(), n, 1, c.K, c.rule, &sel);
  EXPECT_EQ(sel, c.expected);
}

// T = (0, 0, 5, 5): equilibria with 0 and 2 members choosing 1.
// T = (-5, -5, 3, 3): the single equilibrium with 2.
INSTANTIATE_TEST_SUITE_P(Draws, SelectionOfADraw,
                         ::testing::Values(SelCase{{0, 0, 5, 5}, 2, Selection::low, 0.0},
                                           SelCase{{0, 0, 5, 5}, 2, Selection::high, 1.0},
                                           SelCase{{0, 0, 5, 5}, 2, Selection::random, 0.5},
                                           SelCase{{0, 0, 5, 5}, 2, Selection::lower_bound, 0.0},
                                           SelCase{{0, 0, 5, 5}, 2, Selection::upper_bound, 1.0},
                                           SelCase{{0, 0, 5, 5}, 0, Selection::high, 0.0},
                                           SelCase{{-5, -5, 3, 3}, 2, Selection::low, 1.0},
                                           SelCase{{-5, -5, 3, 3}, 2, Selection::high, 1.0},
                                           SelCase{{-5, -5, 3, 3}, 2, Selection::random, 1.0},
                                           SelCase{
                                               {-5, -5, 3, 3}, 2, Selection::lower_bound, 1.0}));

TEST(SelectionRule, BoundsFollowTheStep) {
  using E = EquilibriumType;
  EXPECT_EQ(selection_rule(E::low, 5), Selection::low);
  EXPECT_EQ(selection_rule(E::high, 1), Selection::high);
  EXPECT_EQ(selection_rule(E::random, 2), Selection::random);
  EXPECT_EQ(selection_rule(E::bounds, 1), Selection::lower_bound);
  EXPECT_EQ(selection_rule(E::bounds, 2), Selection::upper_bound);
  EXPECT_EQ(selection_rule(E::lower_bound, 3), Selection::upper_bound);
  EXPECT_EQ(selection_rule(E::plot, 3), Selection::lower_bound);
  EXPECT_EQ(selection_rule(E::plot, 4), Selection::upper_bound);
}

// --- simple outcomes ---

class Simulators : public ::testing::Test {
 protected:
  void SetUp() override { sim.set_draws(uniform_draws(m, nsim, 11), m, nsim); }
  static constexpr int m = 6, nsim = 200;
  OutcomeSimulator sim;
  std::vector<double> L = lower_factor(0.6, 0.3, 0.2, 1.5, m);
};

TEST_F(Simulators, OwnChoiceTwoIsExactlyZero) {
  EXPECT_EQ(sim.ghk({2, 1, 4, 0.1, 0.2}, {0.0, 0.3, 1.5, L, m}), 0.0);
  EXPECT_EQ(sim.hybrid({2, 1, 4, 0.1, 0.2}, {0.0, 0.3, 1.5, L, m}, Selection::high), 0.0);
  EXPECT_EQ(sim.ghk({2, 0, 1, 0.1, 0.2}, {0.0, 0.3, 1.5, L, m}), 0.0);
}

TEST_F(Simulators, GroupOfOneHasTheProbabilityOfItsOwnChoice) {
  const double p1 = 0.5 * std::erfc(-(0.4 - 0.1) / std::sqrt(2.0));
  for (int rule = 0; rule < 5; ++rule) {
    EXPECT_NEAR(sim.hybrid({1, 0, 1, 0.4, -0.1}, {0.0, 0.3, 1.5, L, m}, Selection(rule)), p1,
                1e-11);
    EXPECT_NEAR(sim.hybrid({0, 0, 1, 0.4, -0.1}, {0.0, 0.3, 1.5, L, m}, Selection(rule)), 1 - p1,
                1e-11);
  }
  EXPECT_NEAR(sim.ghk({1, 0, 1, 0.4, -0.1}, {0.0, 0.3, 1.5, L, m}), p1, 1e-11);
  EXPECT_EQ(sim.ghk({1, 0, 1, 40.0, 0.0}, {0.0, 0.3, 1.5, L, m}), 1.0);
  EXPECT_EQ(sim.ghk({0, 0, 1, 40.0, 0.0}, {0.0, 0.3, 1.5, L, m}), 1e-50);
}

TEST_F(Simulators, UnderflowIsFloored) {
  const std::vector<double> L = lower_factor(0.0, 0.0, 0.0, 1.5, m);  // independent members
  EXPECT_EQ(sim.ghk({1, 5, 6, -5.0, -5.0}, {0.0, 0.3, 1.5, L, m}), 1e-50);
  EXPECT_EQ(sim.hybrid({1, 5, 6, -5.0, -5.0}, {0.0, 0.3, 1.5, L, m}, Selection::low), 1e-50);
}

TEST_F(Simulators, OpenSidesStayOpenAtTheSmallestGamma) {
  // Independent members, index 0, gamma at its floor: the thresholds spread over
  // thousands, and the own choice 0 must keep its probability 1/2.
  const std::vector<double> Li = lower_factor(0.0, 0.0, 0.0, 0.001, m);
  double p0 = 0.0;
  for (int k = 0; k <= 1; ++k)
    p0 += sim.hybrid({0, k, 2, 0.0, 0.0}, {0.0, 0.0, 0.001, Li, m}, Selection::low);
  EXPECT_NEAR(p0, 0.5, 1e-3);
}

TEST_F(Simulators, BoundsEncloseEveryRule) {
  for (int n = 2; n <= m; ++n)
    for (int y = 0; y <= 1; ++y)
      for (int k = 0; k < n; ++k) {
        auto p = [&](Selection r) {
          return sim.hybrid({y, k, n, -0.8, -0.3}, {0.1, 0.3, 1.5, L, m}, r);
        };
        const double up = p(Selection::upper_bound), lo = p(Selection::lower_bound);
        for (Selection r : {Selection::low, Selection::high, Selection::random}) {
          EXPECT_LE(p(r), up * (1 + 1e-14)) << n << y << k;
          EXPECT_GE(p(r), lo * (1 - 1e-14)) << n << y << k;
        }
        if (y + k <= 1) {
          EXPECT_EQ(p(Selection::low), up);
        }
      }
}

// Two members both choosing 1, eight draws, every step written out. Inside the observed
// box (both thresholds at most 1) the outcome with 2 members is always an equilibrium, and
// the one with none is one too exactly when both thresholds are at least 0; no other count
// can be. Draw row j drives coordinate j, the truncated value of a draw u is
// Phi^-1(b - u (b - a)), and the probability is the w-weighted average of the selection.
TEST(HybridDraws, TwoMembersWrittenOut) {
  const int m = 3, nsim = 8;
  const std::vector<double> u = {0.11, 0.93, 0.5,  0.62, 0.08, 0.5,  0.35, 0.71,
                                 0.5,  0.97, 0.44, 0.5,  0.02, 0.58, 0.5,  0.81,
                                 0.26, 0.5,  0.49, 0.15, 0.5,  0.74, 0.99, 0.5};
  OutcomeSimulator sim;
  sim.set_draws(u, m, nsim);
  std::vector<double> L(m * m, 0.0);  // lower factor, column by column
  L[0] = 0.8, L[1] = 0.3, L[4] = 0.6, L[8] = 1.0;
  const double xbind = -0.3, xbagg = -0.2, xbmean = 0.1, rx = 0.4, g = 1.0;
  const double v1 = -(xbind + xbagg) / g, v2 = -((1 - rx) * xbmean + rx * xbind + xbagg) / g;
  double sum_w = 0.0, low = 0.0, rnd = 0.0, lower = 0.0;
  int both_nonnegative = 0;
  for (int s = 0; s < nsim; ++s) {
    const double b1 = cdfn0d((1.0 - v1) / L[0]);
    const double z1 = cdfinvn0d(b1 - u[s * m] * b1);
    const double b2 = cdfn0d((1.0 - v2 - L[1] * z1) / L[4]);
    const double z2 = cdfinvn0d(b2 - u[s * m + 1] * b2);
    const double w = b1 * b2;
    const double t1 = v1 + L[0] * z1, t2 = v2 + L[1] * z1 + L[4] * z2;
    ASSERT_GT(std::min(std::fabs(t1), std::fabs(t2)), 1e-6);  // no draw on a boundary
    const bool zero_too = t1 >= 0.0 && t2 >= 0.0;
    both_nonnegative += zero_too;
    sum_w += w;
    low += zero_too ? 0.0 : w;
    rnd += zero_too ? 0.5 * w : w;
    lower += zero_too ? 0.0 : w;
  }
  ASSERT_GT(both_nonnegative, 0);  // the draws exercise both kinds
  ASSERT_LT(both_nonnegative, nsim);
  auto p = [&](Selection r) {
    return sim.hybrid({1, 1, 2, xbind, xbagg}, {xbmean, rx, g, L, m}, r);
  };
  EXPECT_NEAR(p(Selection::upper_bound), sum_w / nsim, 1e-14);
  EXPECT_NEAR(p(Selection::high), sum_w / nsim, 1e-14);
  EXPECT_NEAR(p(Selection::low), low / nsim, 1e-14);
  EXPECT_NEAR(p(Selection::random), rnd / nsim, 1e-14);
  EXPECT_NEAR(p(Selection::lower_bound), lower / nsim, 1e-14);
}

// The largest group: 509 table rows, eleven coordinates and eleven counts per draw, with
// draws for exactly eleven members (nothing to spare for a stray index).
TEST(LargestGroup, EveryRuleGivesAProbabilityWithinTheBounds) {
  const int m = 11, nsim = 9;
  OutcomeSimulator sim;
  sim.set_draws(uniform_draws(m, nsim, 5), m, nsim);
  const std::vector<double> L = lower_factor(0.4, 0.3, 0.2, 0.8, m);
  for (int y = 0; y <= 1; ++y)
    for (int k : {0, 1, 5, 10}) {
      const double pg = sim.ghk({y, k, m, 0.3, -0.1}, {0.05, 0.3, 0.8, L, m});
      EXPECT_TRUE(pg >= 1e-50 && pg <= 1.0 + 1e-12) << y << " " << k << " " << pg;
      auto p = [&](Selection r) {
        return sim.hybrid({y, k, m, 0.3, -0.1}, {0.05, 0.3, 0.8, L, m}, r);
      };
      const double up = p(Selection::upper_bound), lo = p(Selection::lower_bound);
      EXPECT_TRUE(lo >= 1e-50 && up <= 1.0 + 1e-12) << y << " " << k;
      for (Selection r : {Selection::low, Selection::high, Selection::random}) {
        EXPECT_LE(p(r), up * (1 + 1e-14)) << y << " " << k;
        EXPECT_GE(p(r), lo * (1 - 1e-14)) << y << " " << k;
      }
    }
}

// Independent members (vx = 0, rx = 0, re = 0): every box probability is a product of
// one-dimensional ones whatever the draws, and with at most one member choosing 1 no lower
// outcome competes. Member j chooses 1 when index + gamma * share + error > 0, so the
// closed forms below check the threshold means, the (n - 1)/gamma scale and the
// binomial factor.
class IndependentMembers : public ::testing::TestWithParam<int> {};

TEST_P(IndependentMembers, ClosedFormsForAtMostOneChooser) {
  const int n = GetParam(), m = 11, nsim = 7;
  const double xbind = 0.3, xbagg = -0.5, xbmean = 0.2, g = 0.7;
  const double own = xbind + xbagg, fr = xbmean + xbagg, push = g / (n - 1);
  OutcomeSimulator sim;
  sim.set_draws(uniform_draws(m, nsim, 21), m, nsim);
  const std::vector<double> L = lower_factor(0.0, 0.0, 0.0, g, m);
  struct Outcome {
    int y, k;
    double p;
  };
  const Outcome cases[] = {
      {0, 0, (1 - Phi(own)) * std::pow(1 - Phi(fr), n - 1)},
      {1, 0, Phi(own) * std::pow(1 - Phi(fr + push), n - 1)},
      {0, 1, (n - 1) * Phi(fr) * std::pow(1 - Phi(fr + push), n - 2) * (1 - Phi(own + push))}};
  for (const Outcome& c : cases) {
    EXPECT_NEAR(sim.ghk({c.y, c.k, n, xbind, xbagg}, {xbmean, 0.0, g, L, m}), c.p, 1e-10)
        << c.y << " " << c.k;
    for (Selection r : {Selection::low, Selection::upper_bound})
      EXPECT_NEAR(sim.hybrid({c.y, c.k, n, xbind, xbagg}, {xbmean, 0.0, g, L, m}, r), c.p, 1e-10)
          << c.y << " " << c.k;
  }
}

INSTANTIATE_TEST_SUITE_P(GroupSizes, IndependentMembers, ::testing::Values(2, 3, 6, 11));

// --- brute force: draw the thresholds, find every equilibrium, apply the rule ---

struct Model {
  int n;
  double xbind = -1.0, xbagg = -0.5, xbmean = 0.0, rx = 0.4, re = 0.3, vx = 0.5, g = 2.5;
};

// Frequency of the observed (y, k) under the rule, with its standard error.
std::pair<double, double> brute_force(const Model& md, int y, int k, Selection rule, int draws) {
  const int n = md.n;
  const std::vector<double> L = lower_factor(md.vx, md.rx, md.re, md.g, n);
  // tau = -(n - 1) (index + disturbance) / gamma, disturbance ~ N(0, gamma^2 W).
  std::vector<double> mean(
      n, -(n - 1) * ((1 - md.rx) * md.xbmean + md.rx * md.xbind + md.xbagg) / md.g);
  mean[0] = -(n - 1) * (md.xbind + md.xbagg) / md.g;
  std::mt19937_64 gen(1234 + n);
  std::normal_distribution<double> nd;
  std::vector<double> z(n), T(n);
  double sum = 0.0, sum2 = 0.0;
  for (int d = 0; d < draws; ++d) {
    for (double& e : z) e = nd(gen);
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int l = 0; l <= j; ++l) s += L[l * n + j] * z[l];
      T[j] = std::floor(mean[j] + (n - 1) * s);
    }
    int neq = 0, lowest = -1, highest = -1;
    bool observed = false;
    for (int e = 0; e <= n; ++e) {
      int le = 0, at = 0;
      for (double t : T) {
        le += t <= e - 2;
        at += t == e - 1;
      }
      if (le != e || at != 0) continue;
      ++neq;
      if (lowest < 0) lowest = e;
      highest = e;
      if (e == y + k && (T[0] <= e - 2) == (y == 1)) observed = true;
    }
    double w = 0.0;
    if (observed) {
      switch (rule) {
        case Selection::low:
          w = lowest == y + k;
          break;
        case Selection::high:
          w = highest == y + k;
          break;
        case Selection::random:
          w = 1.0 / neq;
          break;
        case Selection::lower_bound:
          w = neq == 1;
          break;
        case Selection::upper_bound:
          w = 1.0;
          break;
      }
    }
    sum += w;
    sum2 += w * w;
  }
  const double p = sum / draws;
  return {p, std::sqrt(std::max(sum2 / draws - p * p, 0.0) / draws)};
}

struct BruteCase {
  int n, y, k;
};

class BruteForce : public ::testing::TestWithParam<BruteCase> {};

TEST_P(BruteForce, SimulatorsConvergeToTheFrequencies) {
  const int nsim = 5000, draws = 400000;
  const BruteCase c = GetParam();
  Model md;
  md.n = c.n;
  const std::vector<double> L = lower_factor(md.vx, md.rx, md.re, md.g, c.n);
  // Independent sets of draws: the spread of the simulators' values states their error.
  const int reps = 6;
  std::vector<OutcomeSimulator> sims(reps);
  for (int r = 0; r < reps; ++r) sims[r].set_draws(uniform_draws(c.n, nsim, 50 + r), c.n, nsim);
  auto check = [&](const char* what, Selection rule, auto&& simulate) {
    double s = 0.0, s2 = 0.0;
    for (int r = 0; r < reps; ++r) {
      const double p = simulate(sims[r]);
      s += p;
      s2 += p * p;
    }
    const double mean = s / reps;
    const double se_sim = std::sqrt(std::max(s2 / reps - mean * mean, 0.0) / (reps - 1));
    const auto [freq, se_freq] = brute_force(md, c.y, c.k, rule, draws);
    EXPECT_NEAR(mean, freq, 4.0 * std::hypot(se_sim, se_freq) + 1e-4)
        << what << " n " << c.n << " y " << c.y << " k " << c.k << " se " << se_sim << " "
        << se_freq;
  };
  check("ghk table L", Selection::low, [&](OutcomeSimulator& s) {
    return s.ghk({c.y, c.k, c.n, md.xbind, md.xbagg}, {md.xbmean, md.rx, md.g, L, c.n});
  });
  for (Selection rule : {Selection::low, Selection::high, Selection::random, Selection::lower_bound,
                         Selection::upper_bound})
    check("hybrid", rule, [&](OutcomeSimulator& s) {
      return s.hybrid({c.y, c.k, c.n, md.xbind, md.xbagg}, {md.xbmean, md.rx, md.g, L, c.n}, rule);
    });
}

INSTANTIATE_TEST_SUITE_P(GroupsOfTwoToSix, BruteForce,
                         ::testing::Values(BruteCase{2, 1, 1}, BruteCase{2, 0, 1},
                                           BruteCase{3, 1, 2}, BruteCase{3, 0, 2},
                                           BruteCase{4, 1, 3}, BruteCase{4, 1, 1},
                                           BruteCase{5, 1, 4}, BruteCase{5, 0, 3},
                                           BruteCase{6, 1, 5}, BruteCase{6, 1, 2}));

// --- the GHK table: rows sharing leading bounds share their steps ---

// Every outcome of every group size: each row's probability by the table kernel is the
// number ghkdu gives for that row alone, and the observation's probability is the signed
// sum of those numbers in row order, times the arrangements of the friends, floored.
TEST(GhkTable, EveryRowAndEveryOutcomeAsRowByRow) {
  constexpr int m = 11, nsim = 12;
  const std::vector<double> u = uniform_draws(m, nsim, 77);
  const DrawsByCoord d(u, m, nsim);
  OutcomeSimulator sim;
  sim.set_draws(u, m, nsim);
  const std::vector<double> L = lower_factor(0.5, 0.3, 0.25, 1.3, m);
  const double xbind = 0.35, xbagg = -0.2, xbmean = 0.1, rx = 0.3, g = 1.3;
  GhkWork w;
  GhkBoxWork bw;
  long calls_rows = 0, calls_shared = 0;
  for (int n = 2; n <= m; ++n) {
    std::vector<double> F(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) F[j * n + i] = (n - 1.0) * L[j * m + i];
    const double factor = static_cast<double>(1 - n) / g;
    std::vector<double> v(n, ((1.0 - rx) * xbmean + rx * xbind + xbagg) * factor);
    v[0] = (xbind + xbagg) * factor;
    for (int y = 0; y <= 1; ++y)
      for (int k = 0; k < n; ++k) {
        const RegionTable t = make_region_table(y, k, n);
        std::vector<double> prob(t.coef.size(), -1.0);
        ghk_boxes({v, F, n}, t.boxes, d, bw, prob);
        double total = 0.0;
        for (std::size_t r = 0; r < t.coef.size(); ++r) {
          const std::span<const double> a(t.lower.data() + r * n, n);
          const std::span<const double> b(t.upper.data() + r * n, n);
          const double one = ghkdu({v, F, n}, {a, b}, d, w);
          ASSERT_EQ(prob[r], one) << "y " << y << " k " << k << " n " << n << " row " << r;
          total += t.coef[r] * one;
        }
        const double p = nchoosek0(n - 1, k) * total;
        EXPECT_EQ(sim.ghk({y, k, n, xbind, xbagg}, {xbmean, rx, g, L, m}), p > 1e-50 ? p : 1e-50)
            << "y " << y << " k " << k << " n " << n;
        const NormalCallCount a = ghkdu_calls(t.boxes, 1), b = ghk_boxes_calls(t.boxes, 1);
        EXPECT_LE(b.phi, a.phi);
        EXPECT_LE(b.phiinv, a.phiinv);
        calls_rows += a.phi + a.phiinv;
        calls_shared += b.phi + b.phiinv;
      }
  }
  // Over all tables the shared steps save well over a third of the calls.
  EXPECT_LT(3 * calls_shared, 2 * calls_rows);
}

}  // namespace
}  // namespace norv
