/*
 * Checks the steps around an estimation: least-squares starting values, standardising the
 * explanatory variables, returning coefficients to the data's scale, and the underreporting
 * correction. The starting values are compared, position by position, with an independent
 * least-squares solution. The other groups use tiny data whose results can be worked by hand, so
 * changing a data row usually means recomputing the expected numbers. The fixtures fill the run
 * state st directly, storing x column after column, and call one routine at a time; a single test
 * goes through estimate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/layout.h"
#include "estimation/preparation.h"
#include "modes/estimate.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "support/in_process.h"

namespace norv {
namespace {

using ScratchDir = norv_test::InProcessRun;

// Least squares by Gaussian elimination on the normal equations, for the expected values.
std::vector<double> reference_ols(const std::vector<std::vector<double>>& cols,
                                  const std::vector<double>& v) {
  // The system is k by k + 1, with the right-hand side in the last column, so the elimination
  // below updates both together.
  const std::size_t k = cols.size();
  std::vector<std::vector<double>> a(k, std::vector<double>(k + 1, 0.0));
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t r = 0; r < v.size(); ++r) a[i][j] += cols[i][r] * cols[j][r];
    for (std::size_t r = 0; r < v.size(); ++r) a[i][k] += cols[i][r] * v[r];
  }
  // Rows are not exchanged, so each pivot a[p][p] must be nonzero. Linearly independent columns
  // guarantee this, because their matrix of cross products is positive definite.
  for (std::size_t p = 0; p < k; ++p)
    for (std::size_t i = p + 1; i < k; ++i) {
      const double m = a[i][p] / a[p][p];
      for (std::size_t j = p; j <= k; ++j) a[i][j] -= m * a[p][j];
    }
  std::vector<double> c(k);
  // Back substitution runs from the last row up. Testing i before decrementing it lets the
  // unsigned index include row 0 and still end the loop.
  for (std::size_t i = k; i-- > 0;) {
    double s = a[i][k];
    for (std::size_t j = i + 1; j < k; ++j) s -= a[i][j] * c[j];
    c[i] = s / a[i][i];
  }
  return c;
}

// ---- starting values ----

// Each expected position: kFixed is 0.2, kUnused 0, j > 0 is c(j)/s, -j is c(j)/(2s).
constexpr int kFixed = 100;
// Both markers are positive and larger than any column number in use, so they must be tested for
// before a positive code is read as a coefficient.
constexpr int kUnused = 200;

// The layout holds one code per element of the starting vector, so its length also sets the vector
// length requested from get_startb.
struct StartCase {
  const char* name;
  char rho_type;
  bool fix_gamma;
  int istep;
  char equilibrium_type;
  std::vector<int> layout;
};

class StartValues : public ::testing::TestWithParam<StartCase> {};

// Builds a run state from the case, asks for the starting values and decodes each expected
// position. The same eight observations serve every case, so only the settings can change the
// arrangement.
TEST_P(StartValues, LayoutFollowsTheEstimatedParameters) {
  const StartCase& c = GetParam();
  // Eight observations, half of them ones, so s = 1/sqrt(2 pi).
  const std::vector<double> y{1, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<double> yg{0.5, 0.2, 0.9, 0.4, 0.1, 0.3, 0.7, 0.6};
  const std::vector<double> x1{1.2, -0.3, 0.8, 0.1, -1.5, 0.4, 0.9, -1.6};
  const std::vector<double> x2{0.3, 0.7, -1.1, 1.4, 0.2, -0.6, -0.4, -0.5};
  std::vector<double> x = x1;
  x.insert(x.end(), x2.begin(), x2.end());
  std::vector<double> dep(y.size());
  // With a column of ones among the regressors, subtracting 0.5 lowers only the constant's
  // coefficient, by 0.5; the other coefficients are those of y itself.
  for (std::size_t i = 0; i < y.size(); ++i) dep[i] = y[i] - 0.5;
  // The order of these columns gives the layout codes their meaning: 1 is yg, 2 the column of
  // ones, 3 and 4 are x1 and x2.
  const std::vector<double> cref = reference_ols({yg, std::vector<double>(8, 1.0), x1, x2}, dep);
  const double s = 1.0 / std::sqrt(2.0 * std::numbers::pi);

  RunState st;
  st.settings.nobs = 8;
  st.settings.nvar = 2;
  st.settings.rho_type = *norv::rho_type_of(c.rho_type);
  st.mode.fix_gamma = c.fix_gamma;
  st.mode.istep = c.istep;
  st.settings.equilibrium_type = *norv::equilibrium_type_of(c.equilibrium_type);
  // The values in bstar are not the point here: its size is passed on as the full length, which
  // may exceed the number of estimated parameters.
  st.best.bstar.assign(c.layout.size(), 0.0);
  const std::vector<double> start =
      get_startb(param_layout(st.settings, st.mode), st.best.bstar.size(), y, yg, x);
  ASSERT_EQ(start.size(), c.layout.size());
  for (std::size_t i = 0; i < start.size(); ++i) {
    const int code = c.layout[i];
    double expected = 0.0;
    if (code == kFixed)
      expected = 0.2;
    else if (code == kUnused)
      expected = 0.0;
    else if (code > 0)
      expected = cref[static_cast<std::size_t>(code - 1)] / s;
    else
      expected = 0.5 * cref[static_cast<std::size_t>(-code - 1)] / s;
    EXPECT_NEAR(start[i], expected, 1e-9) << "position " << i + 1;
  }
}

// Length alone cannot tell the arrangements apart: I_step1 and I_step2 both have five elements,
// but the second is 0.2 in one and half a scaled coefficient in the other. Each name becomes part
// of a test name, so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StartValues,
    ::testing::Values(StartCase{"X_gamma_free", 'X', false, 1, 'L', {kFixed, -1, 2, 3, 4}},
                      StartCase{"F_gamma_free", 'F', false, 1, 'H', {kFixed, -1, 2, 3, 4}},
                      StartCase{"I_step1", 'I', false, 1, 'L', {kFixed, -1, 2, 3, 4}},
                      StartCase{"I_step3", 'I', false, 3, 'L', {kFixed, -1, 2, 3, 4}},
                      StartCase{"E_gamma_free", 'E', false, 1, 'L', {kFixed, kFixed, -1, 2, 3, 4}},
                      StartCase{"X_gamma_fixed", 'X', true, 1, 'L', {kFixed, 2, 3, 4}},
                      StartCase{"E_gamma_fixed", 'E', true, 1, 'L', {kFixed, kFixed, 2, 3, 4}},
                      StartCase{"I_step2", 'I', false, 2, 'L', {kFixed, kFixed, 2, 3, 4}},
                      // The plot holds gamma fixed but keeps the full length: the constant
                      // still follows rho_x and the trailing element is unused.
                      StartCase{"plot_full_length", 'X', true, 3, 'P', {kFixed, 2, 3, 4, kUnused}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- standardisation and the return to the data's scale ----

TEST(DataScale, MeanTenVarianceFourExample) {
  // One variable with mean 10 and variance 4: (c0, c1) on the standardised scale are
  // reported as (c0 - 10 c1 / 2, c1 / 2).
  const ParamLayout l = param_layout(Settings{}, ModeState{});  // rho_x, gamma, constant, coef.
  // By hand the coefficient becomes 1.3 / 2 = 0.65 and the constant -0.4 - 10 * 0.65 = -6.9. The
  // first two elements are compared exactly because they must pass through untouched.
  std::vector<double> b{0.2, 0.7, -0.4, 1.3};
  const std::vector<double> mean{10.0}, sd{2.0};
  to_data_scale(b, l, mean, sd);
  EXPECT_EQ(b[0], 0.2);
  EXPECT_EQ(b[1], 0.7);
  EXPECT_DOUBLE_EQ(b[2], -0.4 - 10.0 * 1.3 / 2.0);
  EXPECT_DOUBLE_EQ(b[3], 1.3 / 2.0);
}

// The vector has five elements, as it would with gamma estimated, but here the constant is second.
// The coefficients become 2 / 2 = 1 and 3 / 4 = 0.75, and the constant 1 - 1 * 1 + 0.75 * 2 = 1.5.
// Locating the constant by length would change the wrong elements.
TEST(DataScale, FollowsTheLayoutNotTheLength) {
  Settings s;
  s.equilibrium_type = norv::EquilibriumType::plot;
  s.nvar = 2;
  ModeState m;
  m.fix_gamma = true;
  const ParamLayout l = param_layout(s, m);  // rho_x, constant, two coefficients, unused
  std::vector<double> b{0.1, 1.0, 2.0, 3.0, 0.0};
  to_data_scale(b, l, std::vector<double>{1.0, -2.0}, std::vector<double>{2.0, 4.0});
  EXPECT_DOUBLE_EQ(b[2], 1.0);
  EXPECT_DOUBLE_EQ(b[3], 0.75);
  EXPECT_DOUBLE_EQ(b[1], 1.0 - 1.0 * 1.0 - 0.75 * -2.0);
  EXPECT_EQ(b[4], 0.0);
}

class Standardise : public ScratchDir {
 protected:
  // Needs at least one column, all of equal length, because nobs is taken from the first.
  void set_x(const std::vector<std::vector<double>>& cols) {
    st.settings.nobs = static_cast<int>(cols[0].size());
    st.settings.nvar = static_cast<int>(cols.size());
    st.data.x.clear();
    for (const auto& c : cols) st.data.x.insert(st.data.x.end(), c.begin(), c.end());
  }
};

// The variance divides by n, not n - 1: the first column's squared deviations sum to 8, and 8 / 4
// = 2; the second's sum to 14, giving 3.5. A constant_column of 0 means none was found. Element 7
// is the last observation of the second column, (6 - 3) / sqrt(3.5).
TEST_F(Standardise, CopyHasMeanZeroVarianceOneAndDataStayAsRead) {
  set_x({{8.0, 12.0, 10.0, 10.0}, {1.0, 2.0, 3.0, 6.0}});
  const std::vector<double> before = st.data.x;
  const StandardisedX sx = standardise(st.data.x, st.settings.nobs, st.settings.nvar);
  EXPECT_EQ(st.data.x, before);
  EXPECT_EQ(sx.constant_column, 0);
  EXPECT_DOUBLE_EQ(sx.mean[0], 10.0);
  EXPECT_DOUBLE_EQ(sx.sd[0], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(sx.mean[1], 3.0);
  EXPECT_DOUBLE_EQ(sx.sd[1], std::sqrt(3.5));
  EXPECT_DOUBLE_EQ(sx.x[0], -2.0 / std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(sx.x[7], 3.0 / std::sqrt(3.5));
}

TEST_F(Standardise, ConstantColumnIsNamed) {
  // 0.1 repeated: the computed variance would be rounding noise, not zero.
  set_x({{1.0, 2.0, 3.0}, {4.0, 1.0, 0.0}, {0.1, 0.1, 0.1}});
  // Columns are numbered from 1, which leaves 0 free to mean that no column is constant.
  EXPECT_EQ(standardise(st.data.x, st.settings.nobs, st.settings.nvar).constant_column, 3);
}

// The own choice takes both values here, so the constant column is what must stop the run. The log
// line carries a leading space that the exception text lacks.
TEST_F(Standardise, EstimationStopsOnAConstantColumnWithItsNumber) {
  set_x({{1.0, 2.0, 3.0}, {4.0, 1.0, 0.0}, {0.1, 0.1, 0.1}});
  st.data.y = {1.0, 0.0, 1.0};
  try {
    estimate(st);
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()), "Error: explanatory variable 3 has zero variance");
  }
  EXPECT_TRUE(log_has(" Error: explanatory variable 3 has zero variance"));
}

// ---- underreporting ----

class Underreporting : public ScratchDir {
 protected:
  // Groups given by dummy columns (the fixed effects are the first columns of x).
  void set_data(const std::vector<double>& y, const std::vector<double>& yg,
                const std::vector<std::vector<double>>& dummies) {
    st.mode.correct_underreporting = true;
    st.settings.nobs = static_cast<int>(y.size());
    st.settings.fixedeffects = static_cast<int>(dummies.size());
    st.settings.nvar = st.settings.fixedeffects + 1;
    st.settings.numagg = st.settings.fixedeffects;
    st.data.y = y;
    st.data.ygroup = yg;
    st.data.x.clear();
    for (const auto& d : dummies) st.data.x.insert(st.data.x.end(), d.begin(), d.end());
    // One ordinary regressor follows the dummies, which makes up the fixedeffects + 1 columns
    // announced in nvar.
    for (std::size_t i = 0; i < y.size(); ++i) st.data.x.push_back(0.5 * static_cast<double>(i));
  }
};

// Both sums are 2, so the rate is exactly 1: the boundary case that must still keep the correction
// on.
TEST_F(Underreporting, EqualSumsKeepTheCorrectionWithRateOne) {
  set_data({1, 0, 1, 0}, {0.5, 0.5, 0.25, 0.75}, {});
  underreporting(st.settings, st.mode, st.data, st.exec.progress);
  EXPECT_TRUE(st.mode.correct_underreporting);
  ASSERT_EQ(st.data.reporting_rate.size(), 4U);
  for (double r : st.data.reporting_rate) EXPECT_DOUBLE_EQ(r, 1.0);
  EXPECT_TRUE(log_has(" Underreporting correction:"));
  EXPECT_TRUE(log_has("     Overall reporting rate:  " + format_real(1.0)));
  EXPECT_FALSE(log_has("     Reporting rate by group:"));
}

// The own choices sum to 2 and the peer averages to 3, hence 2/3 for every observation.
TEST_F(Underreporting, NoFixedEffectsGiveEveryoneTheOverallRate) {
  set_data({1, 0, 0, 1, 0}, {0.5, 0.5, 1.0, 0.5, 0.5}, {});
  underreporting(st.settings, st.mode, st.data, st.exec.progress);
  for (double r : st.data.reporting_rate) EXPECT_NEAR(r, 2.0 / 3.0, 1e-12);
}

// The rate would be 2 / 1.5, about 1.33. The 7.0 entries are markers showing that reporting_rate
// is left alone when the correction is switched off.
TEST_F(Underreporting, RateAboveOneTurnsTheCorrectionOff) {
  set_data({1, 1, 0}, {0.5, 0.5, 0.5}, {});
  st.data.reporting_rate = {7.0, 7.0, 7.0};
  underreporting(st.settings, st.mode, st.data, st.exec.progress);
  EXPECT_FALSE(st.mode.correct_underreporting);
  EXPECT_EQ(st.data.reporting_rate, (std::vector<double>{7.0, 7.0, 7.0}));
  EXPECT_EQ(log_lines().back(), " underreporting correction turned off");
  underreporting(st.settings, st.mode, st.data, st.exec.progress);  // later estimations do nothing
  EXPECT_EQ(log_lines().size(), 3U);
}

// The peer averages sum to 0, so no overall ratio exists; the correction is dropped without
// stopping the run.
TEST_F(Underreporting, NoPeerReportedChoicesTurnTheCorrectionOff) {
  set_data({1, 0, 0}, {0.0, 0.0, 0.0}, {});
  underreporting(st.settings, st.mode, st.data, st.exec.progress);
  EXPECT_FALSE(st.mode.correct_underreporting);
}

TEST_F(Underreporting, GroupRatesAreRatiosOfGroupMeans) {
  // Three groups of two (reference group first), dummies for groups 2 and 3.
  set_data({1, 0, 1, 1, 0, 0}, {0.5, 0.5, 1.0, 1.0, 0.25, 0.25},
           {{0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 1}});
  underreporting(st.settings, st.mode, st.data, st.exec.progress);
  // The group means are 0.5, 1 and 0 for y and 0.5, 1 and 0.25 for ygroup, giving rates 1, 1 and
  // 0. The overall ratio 3 / 3.5 is below one, so the correction stays on.
  const std::vector<double> expected{1.0, 1.0, 1.0, 1.0, 0.0, 0.0};
  ASSERT_EQ(st.data.reporting_rate.size(), 6U);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(st.data.reporting_rate[i], expected[i], 1e-12);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[2].rfind("     Self-reported avg. choice ", 0), 0U);
  // The offsets 30 here and 29 below cut off the label up to its final space, so they must change
  // if the label's wording does.
  EXPECT_EQ(count_numbers(lines[2].substr(30)), 3);
  EXPECT_EQ(lines[4].rfind("     Reporting rate by group: ", 0), 0U);
  EXPECT_EQ(count_numbers(lines[4].substr(29)), 6);
}

TEST_F(Underreporting, NonPositiveFittedPeerAverageStops) {
  // Group 2 reports no peer choices at all, while the overall rate is below one.
  set_data({1, 0, 0, 0}, {1.0, 1.0, 0.0, 0.0}, {{0, 0, 1, 1}});
  // A zero peer average in one group throws, whereas a zero overall sum only turns the correction
  // off.
  EXPECT_THROW(underreporting(st.settings, st.mode, st.data, st.exec.progress), FatalStop);
}

TEST_F(Underreporting, LogThatCannotBeOpenedStops) {
  set_data({1, 0}, {0.5, 0.5}, {});
  // The log must already exist when the routine opens it: a missing file is an error and is not
  // created anew. The rate is 1 / 1, so nothing else gives cause to stop.
  std::filesystem::remove(log_path());
  try {
    underreporting(st.settings, st.mode, st.data, st.exec.progress);
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Unable to write to log file");
  }
}

}  // namespace
}  // namespace norv
