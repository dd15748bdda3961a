#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/layout.h"
#include "model/covariance.h"
#include "model/loglik.h"
#include "support/likelihood_inputs.h"
#include "support/numbers.h"

namespace norv {
namespace {

using norv_test::LikelihoodRun;
using norv_test::loglikelihood;
using norv_test::Phi;

TEST(CheckConstraints, CorrelationsAndGamma) {
  ConstrainedPoint p{0.0, -0.1, 1.2, 0.0};
  std::vector<double> xb = {1.0}, xa = {0.0};
  check_constraints(p, xb, xa, 11);
  EXPECT_DOUBLE_EQ(p.rx, -0.09);
  EXPECT_EQ(p.re, 0.99);
  EXPECT_EQ(p.g, 0.001);
  EXPECT_NEAR(p.f, -(0.005 + 2.205 + 0.00005), 1e-12);

  p = {0.0, 0.99, -0.09, 0.001};
  check_constraints(p, xb, xa, 11);
  EXPECT_EQ(p.f, 0.0);
  EXPECT_EQ(p.rx, 0.99);
  EXPECT_EQ(p.g, 0.001);
}

TEST(CheckConstraints, IndicesPenalisedFromPlusFive) {
  ConstrainedPoint p{0.0, 0.0, 0.0, 1.0};
  std::vector<double> xb = {6.0, -6.0, 1.0}, xa = {0.0, 0.0, 0.0};
  check_constraints(p, xb, xa, 11);
  EXPECT_EQ(xb, (std::vector<double>{5.0, -5.0, 1.0}));
  EXPECT_EQ(xa, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(p.f, -6100.0);

  // The aggregate index alone over the bound: measured from +5 as well.
  p.f = 0.0;
  std::vector<double> inside = {1.0, -2.0}, low_agg = {-6.0, 0.5};
  check_constraints(p, inside, low_agg, 11);
  EXPECT_EQ(low_agg, (std::vector<double>{-5.0, 0.5}));
  EXPECT_EQ(inside, (std::vector<double>{1.0, -2.0}));
  EXPECT_DOUBLE_EQ(p.f, -50.0 * 121.0);

  p.f = 0.0;
  std::vector<double> edge = {5.0, -5.0}, agg = {-5.0, 5.0};
  check_constraints(p, edge, agg, 11);
  EXPECT_EQ(p.f, 0.0);
  EXPECT_EQ(edge, (std::vector<double>{5.0, -5.0}));
}

TEST(Makew, Examples) {
  EXPECT_EQ(makew(0.3, 0.2, 0.1, 0.5, 1), std::vector<double>{4.0});
  const std::vector<double> w = makew(1.0, 0.5, 0.2, 1.0, 3);
  const std::vector<double> e = {1, 0.2, 0.2, 0.2, 1.75, 0.45, 0.2, 0.45, 1.75};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(w[i], e[i], 1e-15);
  const std::vector<double> w2 = makew(1.0, 0.5, 0.2, 0.5, 3);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(w2[i], 4 * e[i], 1e-14);
  const std::vector<double> w0 = makew(0.0, 0.4, 0.3, 1.0, 3);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(w0[i], i % 4 == 0 ? 1.0 : 0.3, 1e-15);
  const std::vector<double> wr = makew(2.0, 0.0, 0.3, 1.0, 3);
  EXPECT_DOUBLE_EQ(wr[4], 3.0);
  EXPECT_DOUBLE_EQ(wr[5], 0.3);
}

TEST(ParamLayout, RhoTypeIOnlyChangesTheLayoutInTheIntervalAnalysis) {
  Settings s;
  s.rho_type = norv::RhoType::interval;
  s.equilibrium_type = norv::EquilibriumType::low;
  ModeState m;
  m.istep = 2;
  ParamLayout l = param_layout(s, m);
  EXPECT_TRUE(l.rho_e_estimated);
  EXPECT_FALSE(l.gamma_estimated);
  m.istep = 3;
  l = param_layout(s, m);
  EXPECT_FALSE(l.rho_e_estimated || l.rho_e_is_rho_x);
  m.istep = 1;
  EXPECT_TRUE(param_layout(s, m).rho_e_is_rho_x);
  for (const norv::EquilibriumType rule :
       {norv::EquilibriumType::bounds, norv::EquilibriumType::lower_bound,
        norv::EquilibriumType::plot}) {
    s.equilibrium_type = rule;
    for (int step = 1; step <= 4; ++step) {
      m.istep = step;
      l = param_layout(s, m);
      EXPECT_TRUE(l.rho_e_is_rho_x && !l.rho_e_estimated && l.gamma_estimated && l.constant() == 2);
    }
  }
}

// Observations with no friends: the probability is Phi of the index whatever rho and gamma.
class LoglikSingles : public ::testing::Test {
 protected:
  void SetUp() override {
    st.settings.nobs = 3;
    st.settings.nvar = 2;
    st.settings.numagg = 0;
    st.settings.maxgroupsize = 1;
    st.settings.nsim = 4;
    st.x = {0.5, -1.0, 2.0, 1.0, 0.0, -0.5};
    st.y = {1, 0, 1};
    st.yint = {1, 0, 1};
    st.ygint = {0, 0, 0};
    st.nfriends = {0, 0, 0};
    st.reporting_rate = {1, 1, 1};
    st.u = {0.3, 0.6, 0.9, 0.1};
  }
  // Sum of log P for constant c and coefficients b1, b2 (indices within the bounds).
  double expected_loglik(double c, double b1, double b2) const {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double p = Phi(c + st.x[i] * b1 + st.x[3 + i] * b2);
      s += std::log(st.yint[i] == 1 ? p : 1.0 - p);
    }
    return s;
  }
  LikelihoodRun st;
};

TEST_F(LoglikSingles, DecodesRhoTypeEWithSixParameters) {
  st.settings.rho_type = norv::RhoType::estimated;
  const std::vector<double> b = {0.5, 1.2, 0.7, 0.2, 0.3, -0.4};  // rx, re, gamma, c, b1, b2
  const double f = loglikelihood(st, b);
  EXPECT_NEAR(f, -(expected_loglik(0.2, 0.3, -0.4) - 2.205), 1e-9);
}

TEST_F(LoglikSingles, RhoTypeXClampsBothCopies) {
  st.settings.rho_type = norv::RhoType::rho_x;
  const std::vector<double> b = {1.2, 0.7, 0.2, 0.3, -0.4};
  EXPECT_NEAR(loglikelihood(st, b), -(expected_loglik(0.2, 0.3, -0.4) - 2 * 2.205), 1e-9);
}

TEST_F(LoglikSingles, FixedGammaAndFixedRho) {
  st.settings.rho_type = norv::RhoType::fixed;
  st.mode.fix_gamma = true;
  st.mode.fixed_gamma = -3.0;  // used, hence clamped and penalised
  st.mode.fixed_rho = 0.1;
  const std::vector<double> b = {0.2, 0.2, 0.3, -0.4};  // rx, c, b1, b2
  EXPECT_NEAR(loglikelihood(st, b), -(expected_loglik(0.2, 0.3, -0.4) - 50 * std::pow(-3.001, 2)),
              1e-9);
}

TEST_F(LoglikSingles, AggregateColumnsComeFirstAndAreClampedApart) {
  st.settings.rho_type = norv::RhoType::estimated;
  st.settings.numagg = 1;
  // xbagg = 3 * x1 = (1.5, -3, 6), xbind = 0.1 + 0.2 * x2: the 6 is clamped to 5.
  const std::vector<double> b = {0.2, 0.1, 0.7, 0.1, 3.0, 0.2};
  double expected = -50.0;
  for (int i = 0; i < 3; ++i) {
    const double p = Phi(std::min(3.0 * st.x[i], 5.0) + 0.1 + 0.2 * st.x[3 + i]);
    expected += std::log(st.yint[i] == 1 ? p : 1.0 - p);
  }
  EXPECT_NEAR(loglikelihood(st, b), -expected, 1e-9);
}

TEST_F(LoglikSingles, EvaluationsAreCountedAndRepeatable) {
  st.settings.rho_type = norv::RhoType::estimated;
  const std::vector<double> b6 = {0.5, 0.2, 0.7, 0.2, 0.3, -0.4};
  const std::vector<double> b7 = {0.5, 0.2, 0.7, 0.2, 0.3, -0.4, 9.0};  // trailing value unused
  const Sample s = st.sample();
  const DrawSet d = st.draws();
  LikelihoodEvaluator ev(st.options(), s, d);
  const double f1 = ev(b7);
  const double f2 = ev(b7);
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(ev(b6), f1);
  EXPECT_EQ(ev.evaluations(), 3);
}

TEST_F(LoglikSingles, UnderreportingRatesAboveOneMeanNone) {
  st.settings.rho_type = norv::RhoType::estimated;
  const std::vector<double> b = {0.5, 0.2, 0.7, 0.2, 0.3, -0.4};
  const double plain = loglikelihood(st, b);
  st.mode.correct_underreporting = true;
  EXPECT_EQ(loglikelihood(st, b), plain);
  st.reporting_rate = {1.5, 1.0, 1.0};
  EXPECT_EQ(loglikelihood(st, b), plain);
  // A rate below 1: y = 1 gets r P; y = 0 gets P + (1 - r) P(own choice 1).
  st.reporting_rate = {0.6, 0.6, 1.0};
  const double p1 = Phi(0.2 + 0.5 * 0.3 - 0.4), p2 = Phi(0.2 - 0.3), p3 = Phi(0.2 + 0.6 + 0.2);
  EXPECT_NEAR(loglikelihood(st, b),
              -(std::log(0.6 * p1) + std::log(1 - p2 + 0.4 * p2) + std::log(p3)), 1e-9);
}

// Decoding for every rho_type and step, read off the penalty: singles do not depend on
// rho or gamma, so only the clamped values show which slot each one came from. With
// maxgroupsize 1 a correlation of 1.2 costs 50 * 0.21^2 and a gamma of -1 costs
// 50 * 1.001^2; fixed_rho 0.1 costs nothing and fixed_gamma is -1.
struct DecodeCase {
  char rho_type;
  char rule;
  int istep;
  bool fix_gamma;
  std::vector<double> b;  // the constant and the two coefficients are the last three
  double penalty;
};

class LoglikDecoding : public LoglikSingles, public ::testing::WithParamInterface<DecodeCase> {};

constexpr double kRho = 50 * 0.21 * 0.21, kGamma = 50 * 1.001 * 1.001;

TEST_P(LoglikDecoding, EachSlotFeedsItsQuantity) {
  const DecodeCase& c = GetParam();
  st.settings.rho_type = *norv::rho_type_of(c.rho_type);
  st.settings.equilibrium_type = *norv::equilibrium_type_of(c.rule);
  st.settings.simulator_type = norv::SimulatorType::hybrid;
  st.mode.istep = c.istep;
  st.mode.fix_gamma = c.fix_gamma;
  st.mode.fixed_rho = 0.1;
  st.mode.fixed_gamma = -1.0;
  const std::size_t p = c.b.size();
  EXPECT_NEAR(loglikelihood(st, c.b),
              -(expected_loglik(c.b[p - 3], c.b[p - 2], c.b[p - 1]) - c.penalty), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    RhoTypesAndSteps, LoglikDecoding,
    ::testing::Values(
        // rho_e = rho_x: both copies clamped
        DecodeCase{'X', 'L', 1, false, {1.2, -1.0, 0.2, 0.3, -0.4}, 2 * kRho + kGamma},
        DecodeCase{'X', 'L', 1, true, {1.2, 0.2, 0.3, -0.4}, 2 * kRho + kGamma},
        DecodeCase{'E', 'L', 1, false, {0.5, 1.2, -1.0, 0.2, 0.3, -0.4}, kRho + kGamma},
        DecodeCase{'E', 'L', 1, true, {1.2, 0.5, 0.2, 0.3, -0.4}, kRho + kGamma},
        DecodeCase{'F', 'L', 1, false, {1.2, 0.5, 0.2, 0.3, -0.4}, kRho},
        // interval steps: rho_e = rho_x, then estimated with gamma fixed, then fixed
        DecodeCase{'I', 'L', 1, false, {1.2, 0.5, 0.2, 0.3, -0.4}, 2 * kRho},
        DecodeCase{'I', 'H', 2, false, {0.5, 1.2, 0.2, 0.3, -0.4}, kRho + kGamma},
        DecodeCase{'I', 'R', 3, false, {1.2, -1.0, 0.2, 0.3, -0.4}, kRho + kGamma},
        // the bounds and plot rules decode I as X at every step
        DecodeCase{'I', 'B', 2, false, {1.2, -1.0, 0.2, 0.3, -0.4}, 2 * kRho + kGamma},
        DecodeCase{'I', 'M', 2, true, {1.2, 0.2, 0.3, -0.4}, 2 * kRho + kGamma},
        DecodeCase{'I', 'P', 3, true, {1.2, 0.2, 0.3, -0.4}, 2 * kRho + kGamma}));

// Groups with friends: the evaluation with rates 1 equals the one without correction, and
// both simulators agree for an outcome with at most one member choosing 1.
TEST(LoglikGroups, SimulatorsAgreeWhereTheLowRuleCannotReject) {
  LikelihoodRun st;
  st.settings.nobs = 40;
  st.settings.nvar = 2;
  st.settings.numagg = 1;
  st.settings.maxgroupsize = 5;
  st.settings.nsim = 50;
  st.settings.rho_type = norv::RhoType::estimated;
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  for (int i = 0; i < 80; ++i) st.x.push_back(d(gen) - 0.5);
  for (int i = 0; i < 40; ++i) {
    st.nfriends.push_back(1 + i % 4);
    const int own = i % 3 == 0;
    st.yint.push_back(own);
    st.y.push_back(own);
    st.ygint.push_back(own ? 0 : i % 2);
    st.reporting_rate.push_back(1.0);
  }
  for (int i = 0; i < 5 * 50; ++i) st.u.push_back(1.0 - d(gen));
  const std::vector<double> b = {0.3, 0.2, 1.1, -0.2, 0.5, 0.4};
  st.settings.simulator_type = norv::SimulatorType::ghk;
  const double ghk = loglikelihood(st, b);
  st.settings.simulator_type = norv::SimulatorType::hybrid;
  st.settings.equilibrium_type = norv::EquilibriumType::low;
  const double hyb = loglikelihood(st, b);
  EXPECT_TRUE(std::isfinite(ghk));
  // The same rectangles by two routes (the hybrid's box is the table's single row).
  EXPECT_NEAR(hyb, ghk, 1e-9 * std::fabs(ghk));
  st.mode.correct_underreporting = true;
  EXPECT_EQ(loglikelihood(st, b), hyb);
}

}  // namespace
}  // namespace norv
