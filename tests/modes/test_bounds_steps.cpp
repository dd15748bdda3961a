// The last bisection step of each end of the bounds search, in process on tiny data,
// entered as a resumed search would enter it: the step's estimate is compared with the
// stop value strictly, so an estimate ending exactly at it counts as outside the set.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "modes/modes.h"
#include "run/load_data.h"
#include "run/state.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;

enum class Stop { default_value, at_estimate, just_above_estimate };

struct BisectionCase {
  const char* name;
  char rule;
  int istep;  // the last step with nsteps 1: 2 (lower end, M) or 4 (upper end, B)
  Stop stop;
  bool inside;  // expected: the gamma of the step lies inside the set
};

void PrintTo(const BisectionCase& c, std::ostream* os) {
  *os << c.name;
}

struct StepOutcome {
  double value = NAN;  // written to the results file
  double fstar = NAN;
};

// With nsteps 1 the bracket is [0.25, 1.25], so the step considers gamma 0.75.
constexpr double kLo = 0.25, kHi = 1.25, kGamma = 0.75;

// The step run in dir, a fresh directory.
StepOutcome last_step(const fs::path& dir, char rule, int istep, double dfpstop) {
  norv_test::TinyRun s;
  s.parm.equilibrium = std::string(1, rule);
  norv_test::write_inputs(dir, s);
  const norv_test::CurrentDir in(dir);
  StepOutcome out;
  {
    norv::RunState st;
    norv::load_data(st);
    // the state after step 1 and the earlier steps
    st.mode.istep = istep;
    st.mode.fix_gamma = true;
    st.best.bstar.pop_back();
    st.mode.dfpstop = dfpstop;
    st.mode.gammahat = kLo;
    st.mode.gamma_lo = kLo;
    st.mode.gamma_hi = kHi;
    norv_test::write_file("results.out", "");  // the lower end was written before
    norv::likelihood_bounds(st, norv::AnalysisPlan(st.settings, {.bisections = 1}));
    out.fstar = st.best.fstar;
    const auto rows = norv_test::read_rows("results.out");
    if (rows.size() == 1 && rows[0].size() == 1) out.value = rows[0][0];
  }
  return out;
}

class LastBisectionStep : public norv_test::InTempDir,
                          public ::testing::WithParamInterface<BisectionCase> {};

TEST_P(LastBisectionStep, MovesTheEndTheComparisonSays) {
  const BisectionCase& c = GetParam();
  const StepOutcome probe = last_step(subdir("probe"), c.rule, c.istep, -1e50);
  ASSERT_TRUE(std::isfinite(probe.fstar));
  double dfpstop = -1e50;
  if (c.stop == Stop::at_estimate) dfpstop = probe.fstar;
  if (c.stop == Stop::just_above_estimate) dfpstop = std::nextafter(probe.fstar, INFINITY);

  const StepOutcome got = last_step(subdir("step"), c.rule, c.istep, dfpstop);
  EXPECT_EQ(got.fstar, probe.fstar);  // the stop value did not change the estimate
  // lower end: inside moves hi down; upper end: inside moves lo up
  const bool lower_end = c.rule == 'M';
  const bool moves_lo = lower_end ? !c.inside : c.inside;
  const double expected = moves_lo ? (kGamma + kHi) * 0.5 : (kLo + kGamma) * 0.5;
  EXPECT_DOUBLE_EQ(got.value, expected);
}

INSTANTIATE_TEST_SUITE_P(
    BothEnds, LastBisectionStep,
    ::testing::Values(
        BisectionCase{"lower_default_stop_outside", 'M', 2, Stop::default_value, false},
        BisectionCase{"lower_equal_is_outside", 'M', 2, Stop::at_estimate, false},
        BisectionCase{"lower_below_stop_inside", 'M', 2, Stop::just_above_estimate, true},
        BisectionCase{"upper_default_stop_outside", 'B', 4, Stop::default_value, false},
        BisectionCase{"upper_equal_is_outside", 'B', 4, Stop::at_estimate, false},
        BisectionCase{"upper_below_stop_inside", 'B', 4, Stop::just_above_estimate, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
