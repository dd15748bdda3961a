// The validators of the records: each field outside its range is found, the first one in the
// order parm.dat (parmsa.dat) checks them, with the rule the program's message says.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/settings.h"

namespace norv {
namespace {

// A valid record of each kind: DFP with 2 searches, groups of up to 4, 3 variables.
Settings valid_settings() {
  // The cases start from this record and break it, so it has to satisfy every rule itself: numagg
  // 1 is at least 0 and below nvar 3, fixedeffects 1 is not above numagg 1, and 2 searches suit
  // DFP.
  Settings s;
  s.maxgroupsize = 4;
  s.nvar = 3;
  s.nobs = 100;
  s.numagg = 1;
  s.nsim = 20;
  s.nrestarts = 2;
  s.fixedeffects = 1;
  s.search_method = SearchMethod::dfp;
  return s;
}

// A validator's answer against a case's: no problem (field nullptr), or this field and rule.
void expect_problem(const Problem& p, const char* field, const char* rule) {
  // A Problem tests true when there is something wrong. The field and rule are streamed only if
  // the expectation fails, so they are not read from an empty answer.
  if (field == nullptr) {
    EXPECT_FALSE(p) << p.field << ": " << p.rule;
    return;
  }
  // Leaves this helper, not the calling test, when no problem was found; the two texts are then
  // not compared.
  ASSERT_TRUE(p);
  // Compares characters, not pointers: equal literals in different source files may have different
  // addresses.
  EXPECT_STREQ(p.field, field);
  EXPECT_STREQ(p.rule, rule);
}

// Serves both the settings and the mode suites, which is why change takes both records even where
// one is ignored.
struct Case {
  const char* name;
  std::function<void(Settings&, ModeState&)> change;
  const char* field;  // nullptr: valid
  const char* rule;
};

// GoogleTest finds this by the argument's type and prints the case's name in its reports;
// otherwise it would show the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Needs no members: each test builds its own record, so no case sees another's change.
class SettingsValidator : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsValidator, FindsTheFirstFieldOutOfItsRange) {
  Settings s = valid_settings();
  // Needed to call change, but not passed to settings_problem.
  ModeState unused;
  GetParam().change(s, unused);
  const Problem p = settings_problem(s);
  expect_problem(p, GetParam().field, GetParam().rule);
}

// Some changes break two rules, and the expected field fixes the order of the checks. With nvar =
// 0, numagg 1 is also too large, yet nvar is reported; with numagg = -1, fixedeffects 1 is also
// above it, yet numagg is reported. The group size's message has 11 written out while the case
// uses kMaxGroupSize, so the two must change together.
INSTANTIATE_TEST_SUITE_P(
    Fields, SettingsValidator,
    ::testing::Values(
        Case{"valid", [](Settings&, ModeState&) {}, nullptr, ""},
        Case{"nvar", [](Settings& s, ModeState&) { s.nvar = 0; }, "nvar", "nvar < 1 not allowed"},
        Case{"nobs", [](Settings& s, ModeState&) { s.nobs = 0; }, "nobs", "nobs < 1 not allowed"},
        Case{"numagg_negative", [](Settings& s, ModeState&) { s.numagg = -1; }, "numagg",
             "numagg < 0 not allowed"},
        Case{"numagg_all", [](Settings& s, ModeState&) { s.numagg = 3; }, "numagg",
             "numagg >= nvar not allowed"},
        Case{"nsim", [](Settings& s, ModeState&) { s.nsim = 0; }, "nsim", "nsim < 1 not allowed"},
        Case{"fixedeffects_above_numagg", [](Settings& s, ModeState&) { s.fixedeffects = 2; },
             "fixedeffects", "fixedeffects>numagg not allowed"},
        Case{"fixedeffects_negative", [](Settings& s, ModeState&) { s.fixedeffects = -1; },
             "fixedeffects", "fixedeffects < 0 not allowed"},
        Case{"group_too_large", [](Settings& s, ModeState&) { s.maxgroupsize = kMaxGroupSize + 1; },
             "maxgroupsize", "maxgroupsize > 11, not allowed"},
        Case{"group_largest", [](Settings& s, ModeState&) { s.maxgroupsize = kMaxGroupSize; },
             nullptr, ""},
        Case{"group_unknown", [](Settings& s, ModeState&) { s.maxgroupsize = 0; }, "maxgroupsize",
             "maxgroupsize < 1 not allowed"},
        Case{"annealing_with_searches",
             [](Settings& s, ModeState&) { s.search_method = SearchMethod::annealing; },
             "nrestarts", "nrestarts must be below 1 for annealing and at least 1 for DFP"},
        Case{"dfp_without_searches", [](Settings& s, ModeState&) { s.nrestarts = 0; }, "nrestarts",
             "nrestarts must be below 1 for annealing and at least 1 for DFP"},
        // The order of parm.dat's checks: the first field wins.
        Case{"first_of_two",
             [](Settings& s, ModeState&) {
               // nsim is set first and nobs is still the one reported: the order of the checks
               // decides, not that of the changes.
               s.nsim = 0;
               s.nobs = 0;
             },
             "nobs", "nobs < 1 not allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

// parm.dat's maxgroupsize below 1 leaves the group size to the data: valid while reading it.
TEST(SettingsValidator, GroupSizeMayBeLeftToTheData) {
  Settings s = valid_settings();
  s.maxgroupsize = 0;
  // Dropping the known group size lifts the lower limit alone. The same 0 is refused in the case
  // group_unknown, and the upper limit below still holds.
  EXPECT_FALSE(settings_problem(s, /*group_size_known=*/false));
  s.maxgroupsize = kMaxGroupSize + 1;
  EXPECT_STREQ(settings_problem(s, false).field, "maxgroupsize");
}

// A second fixture on the same type of case, so that these cases run mode_problem instead of
// settings_problem.
class ModeValidator : public ::testing::TestWithParam<Case> {};

TEST_P(ModeValidator, FindsTheFirstFieldOutOfItsRange) {
  Settings s = valid_settings();
  ModeState m;
  GetParam().change(s, m);
  // Both records are needed: the limits of istep and istart come from the settings, the values
  // from the mode.
  const Problem p = mode_problem(s, m);
  expect_problem(p, GetParam().field, GetParam().rule);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The limits follow from the settings. A point estimate has 1 step, so istep 2 means finished and
// 3 is too far; with nrestarts = 2, istart 2 is the last search and 3 is too far. The real numbers
// must be finite, and for dfpstop that excludes minus infinity as well as NaN.
INSTANTIATE_TEST_SUITE_P(
    Fields, ModeValidator,
    ::testing::Values(
        Case{"fresh", [](Settings&, ModeState&) {}, nullptr, ""},
        // A point estimate's steps: 1, and 2 once its row is written.
        Case{"point_finished", [](Settings&, ModeState& m) { m.istep = 2; }, nullptr, ""},
        Case{"point_beyond", [](Settings&, ModeState& m) { m.istep = 3; }, "istep",
             "istep outside the steps of the analysis"},
        Case{"step_zero", [](Settings&, ModeState& m) { m.istep = 0; }, "istep",
             "istep outside the steps of the analysis"},
        Case{"plot_finished",
             [](Settings& s, ModeState& m) {
               s.equilibrium_type = EquilibriumType::plot;
               // The plot has 20 steps by default, so 21 is its finished step. It is legal because
               // the rule was changed to plot as well; for a point estimate it would be too far.
               m.istep = 21;
               m.fix_gamma = true;
             },
             nullptr, ""},
        Case{"last_search", [](Settings&, ModeState& m) { m.istart = 2; }, nullptr, ""},
        Case{"search_beyond", [](Settings&, ModeState& m) { m.istart = 3; }, "istart",
             "istart outside the searches"},
        Case{"annealing_one_search",
             [](Settings& s, ModeState& m) {
               // With nrestarts at 0 there is still one search, so istart 1 would be the last and
               // 2 is beyond it.
               s.nrestarts = 0;
               m.istart = 2;
             },
             "istart", "istart outside the searches"},
        Case{"fixed_rho", [](Settings&, ModeState& m) { m.fixed_rho = kNaN; }, "fixed_rho",
             "must be a finite number"},
        Case{"fixed_gamma", [](Settings&, ModeState& m) { m.fixed_gamma = kInf; }, "fixed_gamma",
             "must be a finite number"},
        Case{"dfpstop", [](Settings&, ModeState& m) { m.dfpstop = -kInf; }, "dfpstop",
             "must be a finite number"},
        Case{"gamma_hi", [](Settings&, ModeState& m) { m.gamma_hi = kNaN; }, "gamma_hi",
             "must be a finite number"},
        Case{"temperature", [](Settings&, ModeState& m) { m.temperature = kNaN; }, "temperature",
             "must be a finite number"},
        Case{"point_gamma_held", [](Settings&, ModeState& m) { m.fix_gamma = true; }, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The bounds search reads gamma's estimate at its first step, and holds it afterwards.
TEST(StepValidator, BoundsSearchEstimatesGammaAtItsFirstStep) {
  Settings s = valid_settings();
  StepValues held;
  // The same held gamma is refused at step 1 and accepted at step 2, so the step decides, not the
  // value alone.
  held.fix_gamma = true;
  for (const EquilibriumType rule : {EquilibriumType::bounds, EquilibriumType::lower_bound}) {
    s.equilibrium_type = rule;
    const Problem p = step_problem(s, held, 1);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p.field, "fix_gamma");
    EXPECT_STREQ(p.rule, "equilibrium_type B or M needs fix_gamma = F");
    EXPECT_FALSE(step_problem(s, held, 2));
    // Default StepValues leave gamma free, which is what the first step asks for.
    EXPECT_FALSE(step_problem(s, StepValues{}, 1));
    // A run can hold it (a checkpoint may): it stops when it comes to the step.
    ModeState m;
    // mode_problem accepts the state that step_problem refuses at step 1, so a caller that needs
    // the rule must ask step_problem too.
    m.fix_gamma = true;
    EXPECT_FALSE(mode_problem(s, m));
  }
  // The rule belongs to the bounds search: other equilibrium types may hold gamma even at step 1.
  for (const EquilibriumType rule : {EquilibriumType::low, EquilibriumType::plot}) {
    s.equilibrium_type = rule;
    EXPECT_FALSE(step_problem(s, held, 1));
  }
}

// Holds a whole tuning record rather than a change, since its five numbers are short enough to
// write out in each case.
struct TuningCase {
  const char* name;
  // Filled by position in the order ns, nt, t, rt, eps; reordering the fields of AnnealingTuning
  // would silently change what the cases test.
  AnnealingTuning tuning;
  const char* field;  // nullptr: valid
  const char* rule;
};

void PrintTo(const TuningCase& c, std::ostream* os) {
  *os << c.name;
}

class TuningValidator : public ::testing::TestWithParam<TuningCase> {};

TEST_P(TuningValidator, FindsTheFirstFieldOutOfItsRange) {
  const Problem p = tuning_problem(GetParam().tuning);
  expect_problem(p, GetParam().field, GetParam().rule);
}

// Empty braces keep the defaults, which must be valid. The smallest case shows that the real
// numbers have no lower limit but zero: 1e-300 passes. rt must lie strictly between 0 and 1. In
// first_of_two both ns = 0 and t = -1 are wrong and ns is reported, being checked first.
INSTANTIATE_TEST_SUITE_P(
    Fields, TuningValidator,
    ::testing::Values(
        TuningCase{"defaults", {}, nullptr, ""},
        TuningCase{"smallest", {1, 1, 1e-300, 1e-300, 1e-300}, nullptr, ""},
        TuningCase{"ns", {0, 10, 2.0, 0.5, 0.01}, "ns", "must be at least 1"},
        TuningCase{"nt", {10, 0, 2.0, 0.5, 0.01}, "nt", "must be at least 1"},
        TuningCase{"t_zero", {10, 10, 0.0, 0.5, 0.01}, "t", "must be positive"},
        TuningCase{"t_nan", {10, 10, kNaN, 0.5, 0.01}, "t", "must be positive"},
        TuningCase{
            "rt_one", {10, 10, 2.0, 1.0, 0.01}, "rt", "must be greater than 0 and less than 1"},
        TuningCase{
            "rt_zero", {10, 10, 2.0, 0.0, 0.01}, "rt", "must be greater than 0 and less than 1"},
        TuningCase{"eps", {10, 10, 2.0, 0.5, -0.01}, "eps", "must be positive"},
        TuningCase{"first_of_two", {0, 10, -1.0, 0.5, 0.01}, "ns", "must be at least 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv
