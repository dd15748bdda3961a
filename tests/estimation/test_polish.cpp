// The Newton steps after the searches, the limits of the parameters, the fixed-Hessian steps
// of the draws' noise, and the boundary p-value of the likelihood-ratio test.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/layout.h"
#include "estimation/inference.h"
#include "estimation/limits.h"
#include "estimation/polish.h"
#include "model/covariance.h"
#include "support/log_reader.h"

namespace norv {
namespace {

// A smooth concave log-likelihood with its maximum at m: a quadratic with a quartic term, so
// that Newton's steps are not exact and take a few steps from afar.
//   l(b) = -1/2 sum_i a_i (b_i - m_i)^2 - 1/4 sum_i (b_i - m_i)^4 - 1/2 c (b_0 - m_0)(b_1 - m_1)
struct Bowl {
  std::vector<double> m;
  std::vector<double> a;
  double c = 0.0;
  double operator()(std::span<const double> b) const {
    double l = 0.0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      const double d = b[i] - m[i];
      l -= 0.5 * a[i] * d * d + 0.25 * d * d * d * d;
    }
    return l - 0.5 * c * (b[0] - m[0]) * (b[1] - m[1]);
  }
};

// A log-likelihood in (rho_x, gamma, constant) clamped as the program's is: below gamma's
// limit 0.001 (or outside rho's) the data's part takes its value at the limit and a penalty
// 50 (excess)^2 is subtracted.
struct Clamped {
  Bowl data;
  int maxgroupsize = 4;
  double operator()(std::span<const double> b) const {
    std::vector<double> x(b.begin(), b.end());
    double pen = 0.0;
    const double lo = rho_lower(maxgroupsize);
    if (x[0] < lo) pen += 50.0 * (x[0] - lo) * (x[0] - lo), x[0] = lo;
    if (x[0] > kRhoUpper) pen += 50.0 * (x[0] - kRhoUpper) * (x[0] - kRhoUpper), x[0] = kRhoUpper;
    if (x[1] < kGammaLower)
      pen += 50.0 * (x[1] - kGammaLower) * (x[1] - kGammaLower), x[1] = kGammaLower;
    return data(x) - pen;
  }
};

const ParamLayout kLayout{false, true, true, 0};  // rho_x, gamma, constant

// Records what the polish reports.
struct Recorder : PolishObserver {
  int begins = 0;
  std::vector<int> steps;
  std::vector<std::vector<double>> points;
  std::vector<double> values;
  void polish_begins(double, const ConvergenceFigures&) override { ++begins; }
  void polish_step(int step, std::span<const double> b, double loglik) override {
    steps.push_back(step);
    points.emplace_back(b.begin(), b.end());
    values.push_back(loglik);
  }
};

PolishStart start_at(const std::vector<double>& b, const LogLikelihood& l) {
  return {1, b, l(b)};
}

TEST(Polish, ConvergesFromAfarAndAResumedPolishEndsOnTheSameBits) {
  const Bowl f{{0.3, 0.8, -0.4}, {40.0, 25.0, 60.0}, 10.0};
  const LogLikelihood l = f;
  PolishOptions o;
  const std::vector<ParameterLimit> limits = parameter_limits(kLayout, 4);
  Recorder rec;
  const PolishResult r = polish(l, start_at({0.1, 1.2, 0.1}, l), limits, o, rec);
  EXPECT_EQ(r.status, PolishStatus::converged);
  EXPECT_TRUE(r.began);
  EXPECT_EQ(rec.begins, 1);
  ASSERT_GE(r.steps, 2);
  ASSERT_EQ(rec.steps.size(), static_cast<std::size_t>(r.steps));
  for (std::size_t k = 0; k < rec.steps.size(); ++k)
    EXPECT_EQ(rec.steps[k], static_cast<int>(k) + 2);
  ASSERT_TRUE(r.last.predicted_gain.has_value());
  EXPECT_LT(*r.last.predicted_gain, o.tolerance);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r.b[i], f.m[i], 1e-3) << i;
  EXPECT_EQ(r.loglik, l(r.b));
  EXPECT_TRUE(r.first.predicted_gain && *r.first.predicted_gain > o.start_gain);
  // Every step raised the likelihood.
  for (std::size_t k = 1; k < rec.values.size(); ++k) EXPECT_GT(rec.values[k], rec.values[k - 1]);

  // From the state of each later step, as a checkpoint keeps it: the same end, bit for bit.
  for (std::size_t k = 0; k < rec.steps.size(); ++k) {
    Recorder again;
    const PolishResult s =
        polish(l, {rec.steps[k], rec.points[k], rec.values[k]}, limits, o, again);
    EXPECT_EQ(s.status, r.status) << k;
    EXPECT_EQ(s.steps, r.steps) << k;
    EXPECT_EQ(s.b, r.b) << k;
    EXPECT_EQ(s.loglik, r.loglik) << k;
    EXPECT_EQ(again.begins, 0) << k;
  }
}

TEST(Polish, AnEstimateWithinTheStartGainIsLeftBitForBit) {
  const Bowl f{{0.3, 0.8, -0.4}, {40.0, 25.0, 60.0}, 10.0};
  const LogLikelihood l = f;
  // 1/2 a d^2 = 0.005 in the constant alone: below the 0.01 that starts a polish.
  const std::vector<double> b{0.3, 0.8, -0.4 + std::sqrt(0.01 / 60.0)};
  PolishOptions o;
  Recorder rec;
  const PolishResult r = polish(l, start_at(b, l), {}, o, rec);
  EXPECT_EQ(r.status, PolishStatus::not_needed);
  EXPECT_FALSE(r.began);
  EXPECT_EQ(r.b, b);
  EXPECT_EQ(r.loglik, l(b));
  EXPECT_EQ(rec.begins, 0);
  EXPECT_TRUE(rec.steps.empty());
  // The Hessian for the standard errors is the one at the estimate.
  EXPECT_EQ(r.at.held.point(), b);
  EXPECT_EQ(r.at.hessian.steps, difference_steps(b));
}

TEST(Polish, StopsAtItsStepLimitAndWhereTheHessianIsNotNegativeDefinite) {
  const Bowl f{{0.3, 0.8, -0.4}, {40.0, 25.0, 60.0}, 10.0};
  const LogLikelihood l = f;
  PolishOptions o;
  o.max_steps = 1;
  Recorder rec;
  const PolishResult r = polish(l, start_at({0.1, 1.9, 1.1}, l), {}, o, rec);
  EXPECT_EQ(r.status, PolishStatus::step_limit);
  EXPECT_EQ(r.steps, 1);
  EXPECT_GT(r.loglik, l(std::vector<double>{0.1, 1.9, 1.1}));

  // A saddle: nothing to step with, and the point stays.
  const LogLikelihood saddle = [](std::span<const double> b) { return b[0] * b[0] - b[1] * b[1]; };
  Recorder none;
  const std::vector<double> b{0.5, 0.25};
  const PolishResult s = polish(saddle, start_at(b, saddle), {}, PolishOptions{}, none);
  EXPECT_EQ(s.status, PolishStatus::not_negative_definite);
  EXPECT_EQ(s.b, b);
  EXPECT_EQ(none.begins, 0);
}

TEST(Polish, InvalidOptionsLeaveTheStartUnevaluated) {
  int evaluations = 0;
  const Bowl f{{0.3, 0.8, -0.4}, {40.0, 25.0, 60.0}, 10.0};
  const LogLikelihood l = [&](std::span<const double> b) {
    ++evaluations;
    return f(b);
  };
  PolishOptions o;
  o.tolerance = 0.0;
  Recorder rec;
  const std::vector<double> b{0.1, 1.9, 1.1};
  const PolishResult r = polish(l, {1, b, -5.0}, {}, o, rec);
  EXPECT_EQ(r.status, PolishStatus::invalid_options);
  EXPECT_EQ(r.message, polish_options_error(o));
  EXPECT_EQ(r.b, b);
  EXPECT_EQ(r.loglik, -5.0);
  const HeldCoordinates none(b, {false, false, false});
  const FixedHessianResult s = newton_with_fixed_hessian(l, none, {}, o);
  EXPECT_EQ(s.status, PolishStatus::invalid_options);
  EXPECT_EQ(evaluations, 0);
}

struct LimitCase {
  const char* name;
  double gamma_max;    // where the data's part peaks in gamma
  double gamma_start;  // where the searches left gamma
  bool held;           // gamma ends held at its limit
};

class PolishAtLimits : public ::testing::TestWithParam<LimitCase> {};

// gamma at or beyond its limit is held there when the likelihood falls on moving inside,
// and let go (and found) when it rises; the others go to their maximum given gamma.
TEST_P(PolishAtLimits, HoldsOrLetsGoAndFindsTheOthersMaximum) {
  const LimitCase c = GetParam();
  const Clamped f{{{0.3, c.gamma_max, -0.4}, {40.0, 25.0, 60.0}, 0.0}};
  const LogLikelihood l = f;
  PolishOptions o;
  const std::vector<ParameterLimit> limits = parameter_limits(kLayout, 4);
  Recorder rec;
  const PolishResult r = polish(l, start_at({0.1, c.gamma_start, 0.1}, l), limits, o, rec);
  EXPECT_EQ(r.status, PolishStatus::converged);
  EXPECT_EQ(r.at.held.held(1), c.held);
  EXPECT_FALSE(r.at.held.held(0));
  EXPECT_EQ(r.at.held.free_count(), c.held ? 2u : 3u);
  if (c.held) {
    EXPECT_EQ(r.b[1], kGammaLower);
  } else {
    EXPECT_NEAR(r.b[1], c.gamma_max, 1e-3);
  }
  EXPECT_NEAR(r.b[0], 0.3, 1e-3);
  EXPECT_NEAR(r.b[2], -0.4, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Gamma, PolishAtLimits,
                         ::testing::Values(LimitCase{"below_peak_below", -0.5, -0.003, true},
                                           LimitCase{"below_peak_within_margin", -0.5, 0.00105,
                                                     true},
                                           LimitCase{"inside_peak_start_below", 0.3, -0.01, false},
                                           LimitCase{"inside_peak_start_inside", 0.3, 0.9, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PolishAtLimits, HessianWithLimitsHeldByPositionOnly) {
  // Under --literal: gamma beyond its limit is held there although the likelihood rises inside.
  const Clamped f{{{0.3, 0.3, -0.4}, {40.0, 25.0, 60.0}, 0.0}};
  const std::vector<double> b{0.25, -0.002, -0.35};
  const HeldHessian h = hessian_with_limits_held(f, b, parameter_limits(kLayout, 4));
  EXPECT_TRUE(h.held.held(1));
  EXPECT_EQ(h.held.point(), (std::vector<double>{0.25, kGammaLower, -0.35}));
  EXPECT_EQ(h.hessian.gradient.size(), 2u);
  EXPECT_EQ(h.evaluations, 2 * 2 * 2 + 1);
}

// ---- the limits ----

struct StatusCase {
  double b, se;
  LimitStatus position, interval;
};

class Limits : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Limits, WhereAnEstimateStands) {
  const StatusCase c = GetParam();
  const ParameterLimit gamma{kGammaLower, std::nullopt};
  EXPECT_EQ(limit_status(c.b, gamma), c.position) << c.b;
  EXPECT_EQ(interval_status(c.b, c.se, gamma), c.interval) << c.b << " " << c.se;
}

// The margin at 0.001 is 2^-13 = 0.0001220703125.
INSTANTIATE_TEST_SUITE_P(
    Gamma, Limits,
    ::testing::Values(StatusCase{0.001, 0.1, LimitStatus::at_lower, LimitStatus::at_lower},
                      StatusCase{-0.0053, 0.1, LimitStatus::at_lower, LimitStatus::at_lower},
                      StatusCase{0.001 + 0x1p-13, 0.1, LimitStatus::at_lower,
                                 LimitStatus::at_lower},
                      StatusCase{0.0012, 1e-6, LimitStatus::inside, LimitStatus::inside},
                      StatusCase{0.0012, 0.1, LimitStatus::inside, LimitStatus::near_lower},
                      StatusCase{0.5, 0.26, LimitStatus::inside, LimitStatus::near_lower},
                      StatusCase{0.5, 0.2, LimitStatus::inside, LimitStatus::inside},
                      StatusCase{std::nan(""), 0.1, LimitStatus::inside, LimitStatus::inside}));

TEST(Limits, OfEachLayout) {
  const std::vector<ParameterLimit> e = parameter_limits({true, true, false, 2}, 11);
  ASSERT_EQ(e.size(), 6u);  // rho_x, rho_e, gamma, constant, two coefficients
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(e[i].lower, -0.09);
    EXPECT_EQ(e[i].upper, 0.99);
  }
  EXPECT_EQ(e[2].lower, 0.001);
  EXPECT_FALSE(e[2].upper.has_value());
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_FALSE(e[i].lower || e[i].upper);
  const std::vector<ParameterLimit> f = parameter_limits({false, false, true, 1}, 3);
  ASSERT_EQ(f.size(), 3u);  // rho_x, constant, coefficient
  EXPECT_EQ(f[0].lower, -0.33);
  EXPECT_FALSE(f[1].lower || f[1].upper);
  EXPECT_EQ(limit_status(0.99, f[0]), LimitStatus::at_upper);
  EXPECT_EQ(limit_status(-0.5, f[0]), LimitStatus::at_lower);
  EXPECT_EQ(limit_value(LimitStatus::near_upper, f[0]), 0.99);
}

TEST(Limits, BoundaryPValue) {
  // The 90% point of chi2(1) is 2.705543454095404, the 95% point 3.841458820694124.
  EXPECT_NEAR(boundary_lr_p_value(2.705543454095404), 0.05, 1e-12);
  EXPECT_NEAR(boundary_lr_p_value(3.841458820694124), 0.025, 1e-12);
  EXPECT_NEAR(boundary_lr_p_value(1e-12), 0.5, 1e-6);
  EXPECT_EQ(boundary_lr_p_value(0.0), 1.0);
  EXPECT_EQ(boundary_lr_p_value(-3e-5), 1.0);
}

// ---- held coordinates ----

TEST(HeldCoordinates, FreePartFullAndEmbed) {
  const std::vector<double> b{1.0, 2.0, 3.0, 4.0};
  const HeldCoordinates h(b, {false, true, false, true});
  EXPECT_EQ(h.free_count(), 2u);
  EXPECT_TRUE(h.any());
  EXPECT_EQ(h.free_part(b), (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(h.full(std::vector<double>{7.0, 8.0}), (std::vector<double>{7.0, 2.0, 8.0, 4.0}));
  const std::vector<double> m{1.0, 2.0, 3.0, 4.0};  // 2 x 2 by column
  EXPECT_EQ(h.embed(m), (std::vector<double>{1, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 0, 0}));
  std::vector<double> seen;
  const LogLikelihood l = [&](std::span<const double> x) {
    seen.assign(x.begin(), x.end());
    return 0.0;
  };
  (void)h.on_free(l)(std::vector<double>{5.0, 6.0});
  EXPECT_EQ(seen, (std::vector<double>{5.0, 2.0, 6.0, 4.0}));
}

// ---- the fixed-Hessian steps ----

TEST(FixedHessian, FindsTheMaximumOfANearbyLikelihood) {
  // The estimate's likelihood and one of other draws: curvature 5% apart, peak moved.
  const Bowl first{{0.3, 0.8, -0.4}, {40.0, 25.0, 60.0}, 10.0};
  const Bowl other{{0.33, 0.75, -0.38}, {42.0, 24.0, 63.0}, 11.0};
  const LogLikelihood l = other;
  const NumericalHessian h = numerical_hessian(first, first.m);
  const Covariances c = covariances(h.hessian, {}, 3);
  ASSERT_TRUE(c.available);
  const HeldCoordinates none(first.m, {false, false, false});
  const FixedHessianResult r = newton_with_fixed_hessian(l, none, c.classical, PolishOptions{});
  EXPECT_EQ(r.status, PolishStatus::converged);
  EXPECT_GE(r.steps, 1);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r.b[i], other.m[i], 2e-3) << i;
  EXPECT_EQ(r.loglik, l(r.b));
  ASSERT_TRUE(r.predicted_gain.has_value());
  EXPECT_LT(*r.predicted_gain, 1e-4);

  // An element held stays at its value.
  const HeldCoordinates held(first.m, {false, true, false});
  const Covariances c2 = covariances(
      numerical_hessian(held.on_free(LogLikelihood(first)), held.free_part(first.m)).hessian, {},
      2);
  const FixedHessianResult s = newton_with_fixed_hessian(l, held, c2.classical, PolishOptions{});
  EXPECT_EQ(s.b[1], first.m[1]);
  EXPECT_EQ(s.status, PolishStatus::converged);
}

TEST(FixedHessian, CentralGradientOfAQuadratic) {
  // l = -(b0 - 1)^2 - 3 b1^2: exact up to rounding for central differences.
  const LogLikelihood l = [](std::span<const double> b) {
    return -(b[0] - 1.0) * (b[0] - 1.0) - 3.0 * b[1] * b[1];
  };
  const std::vector<double> g = central_gradient(l, std::vector<double>{0.5, -2.0});
  EXPECT_NEAR(g[0], 1.0, 1e-9);
  EXPECT_NEAR(g[1], 12.0, 1e-9);
}

// ---- the table's notes ----

using norv_test::lines_of;

TEST(TableNotes, LimitsAndTheDrawsNoise) {
  const std::vector<std::string> names{"rho_x", "gamma", "x1"};
  const std::vector<double> est{0.5, 0.000991385, -0.2};
  // Robust standard errors 0.25 and 0.2 (gamma's row and column zero: held at its limit).
  const Covariances c{true, {0.01, 0, 0, 0, 0, 0, 0, 0, 0.04}, {0.0625, 0, 0, 0, 0, 0, 0, 0, 0.04}};
  TableNotes notes;
  notes.limits = {{LimitStatus::near_lower, -0.33}, {LimitStatus::at_lower, 0.001}, {}};
  const std::vector<std::string> lines =
      lines_of(summary_table(names, est, c, StandardErrorKind::robust, notes));
  ASSERT_EQ(lines.size(), 6u);
  // 0.5 - 1.959963985 * 0.25 = 0.01000900375, above -0.33: not clipped, but marked near.
  EXPECT_EQ(
      lines[2],
      "rho_x                   0.5           0.25      2.00   [0.010009, 0.989991] clipped at "
      "the lower limit");
  EXPECT_EQ(
      lines[3],
      "gamma           0.000991385   at its lower limit 0.001 (the likelihood is flat below it)");
  EXPECT_EQ(lines[5], "Standard errors of the other parameters with gamma held at its limit 0.001");

  // The interval that reaches past the limit stops there.
  notes.limits[0] = {LimitStatus::near_lower, 0.1};
  EXPECT_TRUE(lines_of(summary_table(names, est, c, StandardErrorKind::robust, notes))[2].find(
                  "[0.1, 0.989991] clipped at the lower limit") != std::string::npos);

  // With the draws' noise: se, se_draws and the total, and z by the total.
  notes.limits.clear();
  notes.se_draws = {0.15, std::nullopt, 0.0};
  notes.draw_sets = 10;
  const Covariances d{
      true, {0.0625, 0, 0, 0, 0, 0, 0, 0, 0.04}, {0.0625, 0, 0, 0, 0.01, 0, 0, 0, 0.04}};
  const std::vector<std::string> t =
      lines_of(summary_table(names, est, d, StandardErrorKind::robust, notes));
  ASSERT_EQ(t.size(), 6u);
  EXPECT_TRUE(t[1].find("over 10 further draw sets") != std::string::npos) << t[1];
  std::istringstream row(t[3]);
  std::string name;
  double e = 0, se = 0, draws = 0, total = 0, z = 0;
  row >> name >> e >> se >> draws >> total >> z;
  EXPECT_EQ(se, 0.25);
  EXPECT_EQ(draws, 0.15);
  EXPECT_NEAR(total, std::sqrt(0.25 * 0.25 + 0.15 * 0.15), 1e-6);
  EXPECT_NEAR(z, 0.5 / total, 0.005);
}

}  // namespace
}  // namespace norv
