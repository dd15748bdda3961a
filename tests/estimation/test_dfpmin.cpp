#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/dfpmin.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "support/in_process.h"

namespace norv {
namespace {

using ScratchDir = norv_test::InProcessRun;

// ---- matrix helpers ----

TEST(DfpMatrixHelpers, UnitMatrixOuterProductAndNorm) {
  std::vector<double> m(6, 5.0);
  unit_matrixd(m, 2, 3);  // 2 x 3, column by column
  EXPECT_EQ(m, (std::vector<double>{1, 0, 0, 1, 0, 0}));
  std::vector<double> sq(9, -1.0);
  unit_matrixd(sq, 3, 3);
  EXPECT_EQ(sq, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

  const std::vector<double> a{1, 2, 3}, b{4, 5};
  EXPECT_EQ(outerprodd(a, b), (std::vector<double>{4, 8, 12, 5, 10, 15}));
  EXPECT_DOUBLE_EQ(vabsd(std::vector<double>{3, 4}), 5.0);
  EXPECT_EQ(vabsd(std::vector<double>{}), 0.0);
  EXPECT_FLOAT_EQ(vabss(std::vector<float>{3, 4}), 5.0F);
}

// ---- line search ----

// One line-search case: the objective is a function of the multiplier t read back from
// the second coordinate (p[1] = 0, xi[1] = 1, so b[1] = t exactly).
struct LineCase {
  const char* name;
  double p0;
  double xi0;
  double (*ft)(double);
  std::vector<double> first_ts;  // the first trial multipliers, in order
  double t_min;                  // where the search must end
};

class LineSearch : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSearch, TrialSequenceAndMinimiser) {
  const LineCase& c = GetParam();
  std::vector<double> ts;
  const Objective f = [&](std::span<const double> b) {
    ts.push_back(b[1]);
    return c.ft(b[1]);
  };
  const std::vector<double> p{c.p0, 0.0}, xi{c.xi0, 1.0};
  std::vector<double> pnew;
  double fret = 0.0;
  linmib(p, c.ft(0.0), xi, pnew, fret, f);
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
        LineCase{"window_excludes_current_point", 0.95, 0.1, right_three, {0.01, 0.06}, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSearchFlat, StopsAfterNineTrialsFromZero) {
  std::vector<double> ts;
  const Objective f = [&](std::span<const double> b) {
    ts.push_back(b[1]);
    return 4.0;
  };
  const std::vector<double> p{0.2, 0.0}, xi{0.1, 1.0};
  std::vector<double> pnew;
  double fret = 0.0;
  try {
    linmib(p, 4.0, xi, pnew, fret, f);
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()), "Error in linmib: function is too flat ");
  }
  // The window's two ends (equal to fp, so no bracket), then 0.01, 1.01, ..., 8.01.
  const std::vector<double> expected{-7.0, 7.0,  0.01, 1.01, 2.01, 3.01,
                                     4.01, 5.01, 6.01, 7.01, 8.01};
  ASSERT_EQ(ts.size(), expected.size());
  for (std::size_t i = 0; i < ts.size(); ++i) EXPECT_DOUBLE_EQ(ts[i], expected[i]);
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

class Dfp : public ScratchDir {
 protected:
  Objective f = [this](std::span<const double> b) {
    ++evaluations;
    return quadratic(b);
  };
  Gradient grad = [this](std::span<const double> b, double f0, std::span<double> g) {
    dloglikelihood(f, b, f0, g);
  };
  int evaluations = 0;
};

TEST_F(Dfp, MinimisesAPositiveDefiniteQuadratic) {
  std::vector<double> p{0.0, 0.0, 0.0, 0.0};
  double fret = 0.0;
  dfpd(st, p, fret, f, grad);
  const std::vector<double> m{0.3, -1.0, 2.0, 0.5};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], m[i], 2e-3) << i;
  EXPECT_NEAR(fret, 1.5, 1e-5);
  EXPECT_EQ(fret, quadratic(p));
  EXPECT_TRUE(log_has(" relative function convergence"));
  EXPECT_TRUE(log_has(" Iteration:  1"));
  EXPECT_TRUE(log_has(" STPMX:  " + format_real(5.0)));
  EXPECT_TRUE(std::filesystem::exists("check.dat"));
}

TEST_F(Dfp, StopValueEndsAtTheFirstLineSearchBelowIt) {
  st.g.dfpstop = 20.0;
  std::vector<double> p{3.0, 3.0, -2.0, 4.0};
  const double f_start = quadratic(p);
  ASSERT_GT(f_start, 20.0);
  double fret = 0.0;
  dfpd(st, p, fret, f, grad);
  EXPECT_LT(fret, 20.0);
  EXPECT_EQ(fret, quadratic(p));
  EXPECT_TRUE(log_has(" fret < dfpstop"));
  EXPECT_TRUE(log_has(" Iteration:  1"));
  EXPECT_FALSE(log_has(" Iteration:  2"));
}

TEST_F(Dfp, NoDecreaseAlongTheFirstDirectionEndsAfterOneIteration) {
  // At the minimum of a function that is flat within the first step's reach but rises
  // further out, the line search returns fret = fp.
  const Objective bump = [](std::span<const double> b) {
    const double r = std::fabs(b[0] - 0.1) + std::fabs(b[1]);
    return r < 1e-3 ? 0.0 : r;
  };
  std::vector<double> p{0.1, 0.0};
  double fret = 1.0;
  const Gradient zero = [](std::span<const double>, double, std::span<double> g) {
    g[0] = 1.0;
    g[1] = 1.0;
  };
  dfpd(st, p, fret, bump, zero);
  EXPECT_EQ(fret, 0.0);
  EXPECT_TRUE(log_has(" relative function convergence"));
  EXPECT_FALSE(log_has(" Iteration:  2"));
}

TEST_F(Dfp, LogThatCannotBeOpenedIsSkipped) {
  std::filesystem::remove(log_path());
  std::vector<double> p{0.0, 0.0, 0.0, 0.0};
  double fret = 0.0;
  dfpd(st, p, fret, f, grad);
  EXPECT_NEAR(fret, 1.5, 1e-5);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(Dfp, RestoredStateIsUsedOnceWithoutEvaluatingTheStart) {
  // A state as a checkpoint restores it: iteration 7 at the start point with the identity.
  std::vector<double> p0{1.0, 0.0, 1.0, 0.0};
  st.bstar = p0;
  st.resume_from_checkpoint = true;
  st.dfp_itstart = 7;
  st.dfp_p = p0;
  st.dfp_fp = quadratic(p0);
  st.dfp_g.assign(4, 0.0);
  dloglikelihood(quadratic, p0, st.dfp_fp, st.dfp_g);
  st.dfp_hessin.assign(16, 0.0);
  unit_matrixd(st.dfp_hessin, 4, 4);

  std::vector<double> p(4, 99.0);  // overwritten by the restored point
  std::vector<std::vector<double>> seen;
  const Objective spy = [&](std::span<const double> b) {
    seen.emplace_back(b.begin(), b.end());
    return quadratic(b);
  };
  double fret = 0.0;
  dfpd(st, p, fret, spy, grad);
  EXPECT_FALSE(st.resume_from_checkpoint);
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen.front(), p0);  // the first evaluation is a line-search trial
  const auto lines = log_lines();
  std::size_t first_iteration = 0;
  while (first_iteration < lines.size() && lines[first_iteration].rfind(" Iteration: ", 0) != 0)
    ++first_iteration;
  ASSERT_LT(first_iteration, lines.size());
  EXPECT_EQ(lines[first_iteration], " Iteration:  7");
  EXPECT_NEAR(fret, 1.5, 1e-5);
}

TEST_F(Dfp, NoCurvatureEndsWithTheFacRecord) {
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
  double fret = 0.0;
  dfpd(st, p, fret, bowl, constant);
  EXPECT_EQ(fret, bowl(p));
  const double s0 = p[0] - start[0], s1 = p[1] - start[1];
  const double sumxi = s0 * s0 + s1 * s1;
  ASSERT_GT(sumxi, 0.0);
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 2U);
  const auto r = [](double v) { return " " + format_real(v); };
  // Numbers follow texts after one blank, texts follow numbers after one more.
  EXPECT_EQ(lines[lines.size() - 2], " STPMX: " + r(0.0) + r(sumxi) + r(1e-10) + r(0.0) + r(0.0));
  EXPECT_EQ(lines.back(), " fac nearly zero, fac= " + r(0.0) + "  EPS=" + r(1e-10) +
                              " sumdg=" + r(0.0) + " sumxi=" + r(sumxi));
  EXPECT_FALSE(log_has(" Iteration:  2"));
}

TEST_F(Dfp, SecondCurvatureRecordUsesTheUpdatedMatrix) {
  // The inverse-Hessian update in its textbook BFGS form,
  //   H+ = H + (1 + y'Hy / s'y) ss' / s'y - (Hy s' + s y'H) / s'y,
  // from H = I, checked through fae = y'Hy of the second iteration's record.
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
  double fret = 0.0;
  dfpd(st, p, fret, q, exact);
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

  std::vector<std::vector<double>> records;
  for (const std::string& l : log_lines()) {
    if (l.rfind(" STPMX: ", 0) != 0 || count_numbers(l.substr(8)) != 5) continue;
    std::istringstream in(l.substr(8));
    std::vector<double> v(5);
    for (double& e : v) in >> e;
    records.push_back(v);
  }
  ASSERT_GE(records.size(), 2U);
  EXPECT_NEAR(records[1][4], fae2, 1e-9 * std::fabs(fae2));
}

}  // namespace
}  // namespace norv
