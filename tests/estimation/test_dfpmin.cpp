#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/dfpmin.h"
#include "model/gradient.h"
#include "support/numbers.h"

namespace norv {
namespace {

// ---- matrix helpers ----

TEST(DfpMatrixHelpers, UnitMatrixAndNorm) {
  std::vector<double> m(6, 5.0);
  unit_matrixd(m, 2, 3);  // 2 x 3, column by column
  EXPECT_EQ(m, (std::vector<double>{1, 0, 0, 1, 0, 0}));
  std::vector<double> sq(9, -1.0);
  unit_matrixd(sq, 3, 3);
  EXPECT_EQ(sq, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  EXPECT_DOUBLE_EQ(vabsd(std::vector<double>{3, 4}), 5.0);
  EXPECT_EQ(vabsd(std::vector<double>{}), 0.0);
  EXPECT_FLOAT_EQ(vabss(std::vector<float>{3, 4}), 5.0F);
}

// ---- line search ----

// One line-search case: the objective is a function of the multiplier t read back from
// the second coordinate (p[1] = 0, xi[1] = 1, so b[1] = t exactly); the window, when there
// is one, is on the first coordinate, -0.5 to 0.9 (the program's window of rho_x).
struct LineCase {
  const char* name;
  double p0;
  double xi0;
  double (*ft)(double);
  std::vector<double> first_ts;  // the first trial multipliers, in order
  double t_min;                  // where the search must end
  bool window = true;
};

LineSearchOptions with_window(bool window) {
  LineSearchOptions o;
  if (window) o.window = BracketWindow{0, -0.5, 0.9};
  return o;
}

class LineSearch : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSearch, TrialSequenceAndMinimiser) {
  const LineCase& c = GetParam();
  std::vector<double> ts;
  const Objective f = [&](std::span<const double> b) {
    ts.push_back(b[1]);
    return c.ft(b[1]);
  };
  const std::vector<double> p{c.p0, 0.0}, xi{c.xi0, 1.0};
  const LineSearchResult r = linmib(p, c.ft(0.0), xi, f, with_window(c.window));
  ASSERT_EQ(r.status, LineSearchStatus::minimum_found);
  EXPECT_EQ(r.evaluations, static_cast<int>(ts.size()));
  const std::vector<double>& pnew = r.pnew;
  const double fret = r.fret;
  ASSERT_GE(ts.size(), c.first_ts.size());
  for (std::size_t i = 0; i < c.first_ts.size(); ++i)
    EXPECT_DOUBLE_EQ(ts[i], c.first_ts[i]) << "trial " << i;
  EXPECT_NEAR(pnew[1], c.t_min, 1e-4 * (1.0 + std::fabs(c.t_min)));
  EXPECT_DOUBLE_EQ(pnew[0], c.p0 + pnew[1] * c.xi0);
  EXPECT_EQ(fret, c.ft(pnew[1]));  // pnew and fret describe the same point
}

double bowl_half(double t) {
  return 0.01 * (t - 0.5) * (t - 0.5);
}
double far_left(double t) {
  return (t + 10.0) * (t + 10.0);
}
double right_three(double t) {
  return (t - 3.0) * (t - 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSearch,
    ::testing::Values(
        // Window of rho_x (-0.5, 0.9) from 0.2 along 0.1: t in (-7, 7) brackets the minimum.
        LineCase{"window_brackets", 0.2, 0.1, bowl_half, {-7.0, 7.0}, 0.5},
        // Same window from the other side of the direction.
        LineCase{"window_negative_direction", 0.2, -0.1, bowl_half, {-7.0, 7.0}, 0.5},
        // Increasing from 0: the window's end at -7 is lower, so the search starts from
        // zero, finds f(0.01) > f(0) and expands to negative multipliers.
        LineCase{"expands_to_negative_multipliers",
                 0.2,
                 0.1,
                 far_left,
                 {-7.0, 7.0, 0.01, -0.05, -0.1, -0.2, -0.4, -0.8, -1.6, -3.2, -6.4, -12.8, -25.6},
                 -10.0},
        // A zero first component: no window, straight to the search from zero.
        LineCase{"zero_first_component", 0.2, 0.0, right_three, {0.01, 0.06}, 3.0},
        // rho_x at 0.95 lies beyond the window's upper end 0.9: the window does not hold the
        // current point, so neither of its ends is evaluated.
        LineCase{"window_excludes_current_point", 0.95, 0.1, right_three, {0.01, 0.06}, 3.0},
        // Without a window the search steps from zero at once.
        LineCase{"no_window", 0.2, 0.1, bowl_half, {0.01, 0.06}, 0.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSearchFlat, StopsAfterNineTrialsFromZero) {
  std::vector<double> ts;
  const Objective f = [&](std::span<const double> b) {
    ts.push_back(b[1]);
    return 4.0;
  };
  const std::vector<double> p{0.2, 0.0}, xi{0.1, 1.0};
  const LineSearchResult r = linmib(p, 4.0, xi, f, with_window(true));
  EXPECT_EQ(r.status, LineSearchStatus::too_flat);
  EXPECT_TRUE(r.pnew.empty());
  // The window's two ends (equal to fp, so no bracket), then 0.01, 1.01, ..., 8.01.
  const std::vector<double> expected{-7.0, 7.0,  0.01, 1.01, 2.01, 3.01,
                                     4.01, 5.01, 6.01, 7.01, 8.01};
  ASSERT_EQ(ts.size(), expected.size());
  for (std::size_t i = 0; i < ts.size(); ++i) EXPECT_DOUBLE_EQ(ts[i], expected[i]);
  EXPECT_EQ(r.evaluations, static_cast<int>(expected.size()));
}

TEST(LineSearchLimits, BrentsIterationsRunOutAndBadOptionsEvaluateNothing) {
  int evaluations = 0;
  const Objective f = [&](std::span<const double> b) {
    ++evaluations;
    return right_three(b[1]);
  };
  const std::vector<double> p{0.2, 0.0}, xi{0.0, 1.0};
  LineSearchOptions o;
  o.max_iterations = 1;
  const LineSearchResult r = linmib(p, right_three(0.0), xi, f, o);
  EXPECT_EQ(r.status, LineSearchStatus::iteration_limit);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(r.evaluations, evaluations);
  EXPECT_TRUE(r.pnew.empty());

  evaluations = 0;
  o.window = BracketWindow{2, -0.5, 0.9};  // a point of two has no coordinate 2
  const LineSearchResult bad = linmib(p, right_three(0.0), xi, f, o);
  EXPECT_EQ(bad.status, LineSearchStatus::invalid_options);
  EXPECT_EQ(bad.message, line_search_options_error(o, 2));
  EXPECT_EQ(evaluations, 0);
}

// ---- DFP ----

// A positive-definite quadratic in four variables, minimum m, value 1.5 there.
double quadratic(std::span<const double> b) {
  static const double a[4][4] = {
      {4.0, 1.0, 0.5, 0.0}, {1.0, 3.0, 0.0, 0.2}, {0.5, 0.0, 2.0, 0.3}, {0.0, 0.2, 0.3, 1.0}};
  static const double m[4] = {0.3, -1.0, 2.0, 0.5};
  double s = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) s += (b[i] - m[i]) * a[i][j] * (b[j] - m[j]);
  return 0.5 * s + 1.5;
}

// Everything the search reports, in order; no file is involved.
struct Recorder : DfpObserver {
  struct Started {
    double stpmx, norm_p;
    std::size_t n;
    double stpmax;
  };
  std::vector<Started> started;
  std::vector<DfpState> iterations;
  std::vector<DfpUpdate> updates;
  void dfp_started(double stpmx, double norm_p, std::size_t n, double stpmax) override {
    started.push_back({stpmx, norm_p, n, stpmax});
  }
  ObserverReply dfp_iteration(const DfpIterate& x) override {
    iterations.push_back({x.iteration,
                          {x.p.begin(), x.p.end()},
                          x.fp,
                          {x.gradient.begin(), x.gradient.end()},
                          {x.hessin.begin(), x.hessin.end()}});
    return ObserverReply::proceed;
  }
  void dfp_update(const DfpUpdate& u) override { updates.push_back(u); }
};

class Dfp : public ::testing::Test {
 protected:
  Objective f = [this](std::span<const double> b) {
    ++evaluations;
    return quadratic(b);
  };
  Gradient grad = [this](std::span<const double> b, double f0, std::span<double> g) {
    dloglikelihood(f, b, f0, g);
  };
  int evaluations = 0;
  Recorder seen;
};

TEST_F(Dfp, MinimisesAPositiveDefiniteQuadratic) {
  std::vector<double> p{0.0, 0.0, 0.0, 0.0};
  const DfpResult end = dfpd(p, f, grad, {}, seen);
  const std::vector<double> m{0.3, -1.0, 2.0, 0.5};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], m[i], 2e-3) << i;
  EXPECT_NEAR(end.fret, 1.5, 1e-5);
  EXPECT_EQ(end.fret, quadratic(p));
  EXPECT_EQ(end.status, DfpStatus::converged);
  // The step bound: 5 max(|p|, n) from the start at the origin.
  ASSERT_EQ(seen.started.size(), 1U);
  EXPECT_EQ(seen.started[0].stpmx, 5.0);
  EXPECT_EQ(seen.started[0].norm_p, 0.0);
  EXPECT_EQ(seen.started[0].n, 4U);
  EXPECT_EQ(seen.started[0].stpmax, 20.0);
  // One save point per iteration, numbered from 1, the first at the start with H = I.
  ASSERT_FALSE(seen.iterations.empty());
  for (std::size_t k = 0; k < seen.iterations.size(); ++k)
    EXPECT_EQ(seen.iterations[k].iteration, static_cast<int>(k + 1));
  EXPECT_EQ(seen.iterations[0].p, std::vector<double>(4, 0.0));
  EXPECT_EQ(seen.iterations[0].fp, quadratic(std::vector<double>(4, 0.0)));
  std::vector<double> identity(16, 0.0);
  unit_matrixd(identity, 4, 4);
  EXPECT_EQ(seen.iterations[0].hessin, identity);
  // Each iteration but the last (which ends the search) makes one update.
  EXPECT_EQ(seen.updates.size(), seen.iterations.size() - 1);
}

TEST_F(Dfp, CountsItsWork) {
  std::vector<double> p{0.0, 0.0, 0.0, 0.0};
  int gradients = 0;
  const Gradient counted = [&](std::span<const double> b, double f0, std::span<double> g) {
    ++gradients;
    grad(b, f0, g);
  };
  const DfpResult end = dfpd(p, f, counted, {}, seen);
  EXPECT_EQ(end.iterations, static_cast<int>(seen.iterations.size()));
  EXPECT_EQ(end.gradients, gradients);
  // The gradient's forward differences are evaluations of f too, made by the caller's
  // gradient: dfpd counts its own.
  EXPECT_EQ(end.evaluations, evaluations - 4 * gradients);
  EXPECT_FALSE(end.message.empty());
}

TEST_F(Dfp, TheIterationCapEndsTheSearchAsAFailure) {
  std::vector<double> p{0.0, 0.0, 0.0, 0.0};
  DfpOptions o;
  o.max_iterations = 2;
  const DfpResult end = dfpd(p, f, grad, o, seen);
  EXPECT_EQ(end.status, DfpStatus::iteration_limit);
  EXPECT_EQ(end.iterations, 2);
  ASSERT_EQ(seen.iterations.size(), 2U);
  // p is where the third iteration would have started, and fret its value.
  EXPECT_NE(p, seen.iterations[1].p);
  EXPECT_EQ(end.fret, quadratic(p));
  EXPECT_EQ(seen.updates.size(), 2U);
}

TEST_F(Dfp, ALineSearchThatCannotGoOnEndsTheSearchWhereItsIterationStarted) {
  const Objective flat = [](std::span<const double>) { return 4.0; };
  const Gradient slope = [](std::span<const double>, double, std::span<double> g) {
    g[0] = 1.0;
    g[1] = -1.0;
  };
  std::vector<double> p{0.2, 0.3};
  const DfpResult end = dfpd(p, flat, slope, {}, seen);
  EXPECT_EQ(end.status, DfpStatus::line_search_failed);
  EXPECT_EQ(end.line_search, LineSearchStatus::too_flat);
  EXPECT_EQ(p, (std::vector<double>{0.2, 0.3}));
  EXPECT_EQ(end.fret, 4.0);
  EXPECT_EQ(end.iterations, 1);
  EXPECT_EQ(end.evaluations, 1 + 9);  // the start, then the nine trial steps from zero
}

TEST_F(Dfp, InvalidOptionsEvaluateNothing) {
  std::vector<double> p{0.0, 0.0, 0.0, 0.0};
  DfpOptions o;
  o.relative_tolerance = -1.0;
  const DfpResult end = dfpd(p, f, grad, o, seen);
  EXPECT_EQ(end.status, DfpStatus::invalid_options);
  EXPECT_EQ(end.message, dfp_options_error(o, 4));
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(seen.started.empty());
}

TEST_F(Dfp, StopValueEndsAtTheFirstLineSearchBelowIt) {
  std::vector<double> p{3.0, 3.0, -2.0, 4.0};
  const double f_start = quadratic(p);
  ASSERT_GT(f_start, 20.0);
  DfpOptions o;
  o.dfpstop = 20.0;
  const DfpResult end = dfpd(p, f, grad, o, seen);
  EXPECT_LT(end.fret, 20.0);
  EXPECT_EQ(end.fret, quadratic(p));
  EXPECT_EQ(end.status, DfpStatus::below_stop_value);
  EXPECT_EQ(seen.iterations.size(), 1U);
}

TEST_F(Dfp, NoDecreaseAlongTheFirstDirectionEndsAfterOneIteration) {
  // At the minimum of a function that is flat within the first step's reach but rises
  // further out, the line search returns fret = fp.
  const Objective bump = [](std::span<const double> b) {
    const double r = std::fabs(b[0] - 0.1) + std::fabs(b[1]);
    return r < 1e-3 ? 0.0 : r;
  };
  std::vector<double> p{0.1, 0.0};
  const Gradient zero = [](std::span<const double>, double, std::span<double> g) {
    g[0] = 1.0;
    g[1] = 1.0;
  };
  const DfpResult end = dfpd(p, bump, zero, {}, seen);
  EXPECT_EQ(end.fret, 0.0);
  EXPECT_EQ(end.status, DfpStatus::converged);
  EXPECT_EQ(seen.iterations.size(), 1U);
}

TEST_F(Dfp, RestoredStateIsUsedWithoutEvaluatingTheStart) {
  // A state as a checkpoint restores it: iteration 7 at the start point with the identity.
  DfpState saved;
  saved.iteration = 7;
  saved.p = {1.0, 0.0, 1.0, 0.0};
  saved.fp = quadratic(saved.p);
  saved.gradient.assign(4, 0.0);
  dloglikelihood(quadratic, saved.p, saved.fp, saved.gradient);
  saved.hessin.assign(16, 0.0);
  unit_matrixd(saved.hessin, 4, 4);

  std::vector<double> p(4, 99.0);  // overwritten by the restored point
  std::vector<std::vector<double>> evaluated;
  const Objective spy = [&](std::span<const double> b) {
    evaluated.emplace_back(b.begin(), b.end());
    return quadratic(b);
  };
  const DfpResult end = dfpd(p, spy, grad, {}, seen, &saved);
  ASSERT_FALSE(evaluated.empty());
  EXPECT_NE(evaluated.front(), saved.p);  // the first evaluation is a line-search trial
  ASSERT_FALSE(seen.iterations.empty());
  EXPECT_EQ(seen.iterations[0].iteration, 7);
  EXPECT_EQ(seen.iterations[0].p, saved.p);
  EXPECT_EQ(seen.iterations[0].gradient, saved.gradient);
  EXPECT_NEAR(end.fret, 1.5, 1e-5);
}

TEST_F(Dfp, RestoredStateOfAnotherLengthGivesItsCommonPart) {
  // A vector saved one element longer (a mode shortens it between its steps): the leading
  // point, gradient and block of H are taken.
  const std::vector<double> start{1.0, 0.0, 1.0, 0.0};
  DfpState saved;
  saved.iteration = 3;
  saved.p = start;
  saved.p.push_back(42.0);
  saved.fp = quadratic(start);
  saved.gradient.assign(4, 0.0);
  dloglikelihood(quadratic, start, saved.fp, saved.gradient);
  saved.gradient.push_back(7.0);
  // A diagonal, positive-definite H with a fifth row and column of 0.01.
  saved.hessin.assign(25, 0.0);
  for (int i = 0; i < 5; ++i) {
    saved.hessin[static_cast<std::size_t>(i * 6)] = 1.0 + 0.5 * i;
    saved.hessin[static_cast<std::size_t>(20 + i)] += 0.01;
    saved.hessin[static_cast<std::size_t>(5 * i + 4)] += 0.01;
  }
  std::vector<double> p(4, 0.0);
  const DfpResult end = dfpd(p, f, grad, {}, seen, &saved);
  ASSERT_FALSE(seen.iterations.empty());
  const DfpState& first = seen.iterations[0];
  EXPECT_EQ(first.iteration, 3);
  EXPECT_EQ(first.p, start);
  EXPECT_EQ(first.gradient,
            std::vector<double>(saved.gradient.begin(), saved.gradient.begin() + 4));
  for (std::size_t j = 0; j < 4; ++j)
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(first.hessin[j * 4 + i], saved.hessin[j * 5 + i]) << i << "," << j;
  EXPECT_NEAR(end.fret, 1.5, 1e-5);
}

TEST_F(Dfp, NoCurvatureEndsWithFacNearlyZero) {
  // A gradient that never changes: y = 0, so fac = fae = sumdg = 0 and the update test
  // fails after the first line search.
  const Objective bowl = [](std::span<const double> b) {
    return (b[0] - 0.1) * (b[0] - 0.1) + (b[1] - 0.2) * (b[1] - 0.2);
  };
  const Gradient constant = [](std::span<const double>, double, std::span<double> g) {
    g[0] = 1.0;
    g[1] = 1.0;
  };
  const std::vector<double> start{0.5, 0.5};
  std::vector<double> p = start;
  const DfpResult end = dfpd(p, bowl, constant, {}, seen);
  EXPECT_EQ(end.fret, bowl(p));
  const double s0 = p[0] - start[0], s1 = p[1] - start[1];
  const double sumxi = s0 * s0 + s1 * s1;
  ASSERT_GT(sumxi, 0.0);
  EXPECT_EQ(end.status, DfpStatus::fac_nearly_zero);
  EXPECT_EQ(end.last_update.fac, 0.0);
  EXPECT_EQ(end.last_update.fae, 0.0);
  EXPECT_EQ(end.last_update.sumdg, 0.0);
  EXPECT_EQ(end.last_update.sumxi, sumxi);
  EXPECT_EQ(end.last_update.eps, 1e-10);
  ASSERT_EQ(seen.updates.size(), 1U);
  EXPECT_EQ(seen.updates[0].sumxi, sumxi);
  EXPECT_EQ(seen.iterations.size(), 1U);
}

TEST_F(Dfp, SecondUpdateUsesTheUpdatedMatrix) {
  // The inverse-Hessian update in its textbook BFGS form,
  //   H+ = H + (1 + y'Hy / s'y) ss' / s'y - (Hy s' + s y'H) / s'y,
  // from H = I, checked through fae = y'Hy of the second iteration's update.
  static const double a[3][3] = {{3.0, 1.0, 0.0}, {1.0, 2.0, 0.5}, {0.0, 0.5, 1.0}};
  const Objective q = [](std::span<const double> b) {
    double v = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) v += 0.5 * b[i] * a[i][j] * b[j];
    return v - b[0] + 0.5 * b[2];
  };
  std::vector<std::vector<double>> at, grads;
  const Gradient exact = [&](std::span<const double> b, double, std::span<double> g) {
    for (int i = 0; i < 3; ++i) {
      g[i] = 0.0;
      for (int j = 0; j < 3; ++j) g[i] += a[i][j] * b[j];
    }
    g[0] -= 1.0;
    g[2] += 0.5;
    at.emplace_back(b.begin(), b.end());
    grads.emplace_back(g.begin(), g.end());
  };
  std::vector<double> p{0.3, 0.1, -0.2};
  dfpd(p, q, exact, {}, seen);
  ASSERT_GE(grads.size(), 3U);
  double s[3], y[3], y2[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = at[1][i] - at[0][i];
    y[i] = grads[1][i] - grads[0][i];
    y2[i] = grads[2][i] - grads[1][i];
  }
  double sy = 0.0, yy = 0.0;
  for (int i = 0; i < 3; ++i) {
    sy += s[i] * y[i];
    yy += y[i] * y[i];
  }
  double h[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      h[i][j] = (i == j ? 1.0 : 0.0) + (1.0 + yy / sy) * s[i] * s[j] / sy -
                (y[i] * s[j] + s[i] * y[j]) / sy;
  double fae2 = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) fae2 += y2[i] * h[i][j] * y2[j];
  ASSERT_GE(seen.updates.size(), 2U);
  EXPECT_NEAR(seen.updates[1].fae, fae2, 1e-9 * std::fabs(fae2));
}

// ---- the observer's stop ----

// The options the program searches with: the defaults, and the line search's window on the
// first coordinate.
DfpOptions program_options() {
  DfpOptions o;
  o.line_search = with_window(true);
  return o;
}

// A search on the quadratic, with the program's options, that counts the objective's calls and the
// gradient's apart (the gradient's differences are of the uncounted quadratic), and records at
// every report the state it saw and the calls made until then. It answers stop at its stop_at-th
// report (0: never).
struct CountingSearch : DfpObserver {
  struct Report {
    DfpState state;
    int objective_calls, gradient_calls;
  };
  int stop_at = 0;
  DfpOptions options = program_options();
  int objective_calls = 0, gradient_calls = 0, updates = 0;
  std::vector<Report> reports;
  const Objective f = [this](std::span<const double> b) {
    ++objective_calls;
    return quadratic(b);
  };
  const Gradient grad = [this](std::span<const double> b, double f0, std::span<double> g) {
    ++gradient_calls;
    dloglikelihood(Objective(quadratic), b, f0, g);
  };
  void dfp_started(double, double, std::size_t, double) override {}
  ObserverReply dfp_iteration(const DfpIterate& x) override {
    reports.push_back({{x.iteration,
                        {x.p.begin(), x.p.end()},
                        x.fp,
                        {x.gradient.begin(), x.gradient.end()},
                        {x.hessin.begin(), x.hessin.end()}},
                       objective_calls,
                       gradient_calls});
    return static_cast<int>(reports.size()) == stop_at ? ObserverReply::stop
                                                       : ObserverReply::proceed;
  }
  void dfp_update(const DfpUpdate&) override { ++updates; }
  DfpResult run(std::vector<double>& p, const DfpState* resume = nullptr) {
    return dfpd(p, f, grad, options, *this, resume);
  }
};

bool same_state(const DfpState& a, const DfpState& b) {
  using norv_test::same_bits;
  return a.iteration == b.iteration && same_bits(a.p, b.p) && same_bits(a.fp, b.fp) &&
         same_bits(a.gradient, b.gradient) && same_bits(a.hessin, b.hessin);
}

// A search from the origin, or resumed from the state the uninterrupted search reported at
// iteration resume_from, whose observer answers stop at its stop_at-th report.
struct StopCase {
  const char* name;
  int resume_from;  // 0: a fresh search
  int stop_at;
};

class DfpObserverStop : public ::testing::TestWithParam<StopCase> {};

// The search ends at the state the observer saw, bit for bit the uninterrupted search's at
// that iteration, and nothing is evaluated after the observer's answer.
TEST_P(DfpObserverStop, EndsAtTheStateTheObserverSawAndEvaluatesNothingAfter) {
  const StopCase& c = GetParam();
  CountingSearch whole;
  std::vector<double> p0(4, 0.0);
  ASSERT_EQ(whole.run(p0).status, DfpStatus::converged);
  const int first = c.resume_from == 0 ? 1 : c.resume_from;
  ASSERT_LE(first - 1 + c.stop_at, static_cast<int>(whole.reports.size()));
  const CountingSearch::Report& at = whole.reports[static_cast<std::size_t>(first - 2 + c.stop_at)];
  // The calls the uninterrupted search made before its first iteration in this call.
  const CountingSearch::Report before =
      c.resume_from == 0 ? CountingSearch::Report{{}, 0, 0} : whole.reports[first - 1];

  CountingSearch stopped;
  stopped.stop_at = c.stop_at;
  std::vector<double> p(4, 0.0);
  const DfpResult end =
      stopped.run(p, c.resume_from == 0 ? nullptr : &whole.reports[first - 1].state);
  EXPECT_EQ(end.status, DfpStatus::stopped_by_observer);
  EXPECT_EQ(end.iterations, at.state.iteration);
  ASSERT_EQ(stopped.reports.size(), static_cast<std::size_t>(c.stop_at));
  for (int k = 0; k < c.stop_at; ++k)
    EXPECT_TRUE(same_state(stopped.reports[k].state, whole.reports[first - 1 + k].state)) << k;
  EXPECT_TRUE(norv_test::same_bits(p, at.state.p));
  EXPECT_TRUE(norv_test::same_bits(end.fret, at.state.fp));
  // Every call of the search was made before the observer's answer.
  EXPECT_EQ(stopped.objective_calls, at.objective_calls - before.objective_calls);
  EXPECT_EQ(stopped.gradient_calls, at.gradient_calls - before.gradient_calls);
  EXPECT_EQ(stopped.reports.back().objective_calls, stopped.objective_calls);
  EXPECT_EQ(stopped.reports.back().gradient_calls, stopped.gradient_calls);
  EXPECT_EQ(end.evaluations, stopped.objective_calls);
  EXPECT_EQ(end.gradients, stopped.gradient_calls);
  EXPECT_EQ(stopped.updates, c.stop_at - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DfpObserverStop,
    ::testing::Values(StopCase{"at_the_first_report", 0, 1}, StopCase{"at_the_second", 0, 2},
                      // The line search of the last iteration would have converged.
                      StopCase{"at_the_last", 0, 5},
                      // A resumed search evaluates nothing before its first report.
                      StopCase{"resumed_at_the_first_report", 3, 1},
                      StopCase{"resumed_at_the_second", 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// An observer that always proceeds leaves the search as it was before observers could stop
// it: the same end, bit for bit, with the same work (the figures are those of the search
// before observers answered, whose line search had this window built in).
TEST(DfpObserverProceeds, TheSearchIsTheSameBitForBit) {
  CountingSearch proceeding;
  std::vector<double> p(4, 0.0);
  const DfpResult end = proceeding.run(p);
  EXPECT_EQ(end.status, DfpStatus::converged);
  EXPECT_EQ(end.iterations, 5);
  EXPECT_EQ(proceeding.objective_calls, 54);
  EXPECT_EQ(proceeding.gradient_calls, 5);
  EXPECT_TRUE(norv_test::same_bits(end.fret, 0x1.8000000000001p+0));
  EXPECT_TRUE(norv_test::same_bits(
      p, {0x1.3333336069858p-2, -0x1.00000000741c7p+0, 0x1.000000048ccbcp+1, 0x1.ffffff044e4ep-2}));
}

}  // namespace
}  // namespace norv
