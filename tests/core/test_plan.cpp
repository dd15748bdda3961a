// The analysis plan: the mode each pair of options chooses, its steps, what each step
// estimates and writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plan.h"

namespace norv {
namespace {

// Checks how the options divide an analysis into steps. with() makes settings from a rule and a
// rho type; AnalysisPlan turns them, with optional sizes, into a mode, a last step and a
// description of each step. param_layout() takes the same settings with a ModeState and gives the
// parameters estimated at that step. The tests compare these answers with tables of expected
// values. The last two tests stand apart from the plan: they check ParamLayout by itself and the
// letters of the options. The two variables set here are the x1 and x2 in the layouts.
Settings with(EquilibriumType rule, RhoType rho) {
  Settings s;
  s.equilibrium_type = rule;
  s.rho_type = rho;
  s.nvar = 2;
  return s;
}

struct ModeCase {
  EquilibriumType rule;
  RhoType rho;
  Mode mode;
  const char* name;
  // Steps are counted from 1, and these numbers hold for the plan's default sizes.
  int last_step;
};

// The first match wins: the bounds rules and the plot whatever rho_type, then rho_type I.
TEST(AnalysisPlan, ChoosesTheModeAndItsSteps) {
  using E = EquilibriumType;
  using R = RhoType;
  // The bounds and the interval analysis both end at step 12, so the last step alone does not tell
  // the modes apart; the mode and the name are compared too.
  const ModeCase cases[] = {
      {E::low, R::rho_x, Mode::point, "point", 1},
      {E::high, R::estimated, Mode::point, "point", 1},
      {E::random, R::fixed, Mode::point, "point", 1},
      {E::low, R::interval, Mode::interval, "interval", 12},
      {E::random, R::interval, Mode::interval, "interval", 12},
      {E::bounds, R::interval, Mode::bounds, "bounds", 12},
      {E::lower_bound, R::rho_x, Mode::bounds_lower, "bounds", 6},
      {E::plot, R::interval, Mode::plot, "plot", 20},
  };
  for (const ModeCase& c : cases) {
    const AnalysisPlan plan(with(c.rule, c.rho));
    // The first letter is made a string so that + appends the second; adding two chars would give
    // an integer.
    const std::string what = std::string(1, letter(c.rule)) + letter(c.rho);
    EXPECT_EQ(plan.mode(), c.mode) << what;
    EXPECT_STREQ(plan.name(), c.name) << what;
    EXPECT_EQ(plan.last_step(), c.last_step) << what;
    // The step after the last one stands for a finished analysis: 2 for a point estimate, 21 for
    // the plot.
    EXPECT_EQ(plan.finished_step(), c.last_step + 1) << what;
  }
}

// One bisection gives 1 first maximum + 1 lower end + 1 top + 1 upper end = 4 steps. Two plot
// points with two bounds each also give 4.
TEST(AnalysisPlan, SizesGiveTheSteps) {
  EXPECT_EQ(
      AnalysisPlan(with(EquilibriumType::bounds, RhoType::rho_x), {.bisections = 1}).last_step(),
      4);
  EXPECT_EQ(
      AnalysisPlan(with(EquilibriumType::plot, RhoType::rho_x), {.plot_points = 2}).last_step(), 4);
}

// The bounds search, step by step: its kind, the rule of its likelihood and its row.
TEST(AnalysisPlan, BoundsSteps) {
  // Two bisections are the fewest that show a step without a row followed by one with a row: 1 + 2
  // + 1 + 2 = 6 steps.
  const AnalysisPlan plan(with(EquilibriumType::bounds, RhoType::rho_x), {.bisections = 2});
  struct Step {
    StepKind kind;
    Selection rule;
    RowKind row;
  };
  // The row of an end is written at its last bisection, steps 3 and 6. The first step uses the
  // lower bound's rule and the rest the upper bound's.
  const std::vector<Step> expected{
      {StepKind::lower_bound_maximum, Selection::lower_bound, RowKind::none},
      {StepKind::lower_end, Selection::upper_bound, RowKind::none},
      {StepKind::lower_end, Selection::upper_bound, RowKind::lower_end},
      {StepKind::upper_end_top, Selection::upper_bound, RowKind::above_top},
      {StepKind::upper_end, Selection::upper_bound, RowKind::none},
      {StepKind::upper_end, Selection::upper_bound, RowKind::upper_end}};
  // An ASSERT, because the loop below indexes six expected entries and relies on the plan having
  // those steps.
  ASSERT_EQ(plan.last_step(), 6);
  for (int k = 1; k <= 6; ++k) {
    const StepPlan p = plan.step(k);
    // Steps start at 1 and the vector at 0, so step 6 is compared with expected[5].
    const Step& e = expected[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(p.kind, e.kind) << k;
    EXPECT_EQ(p.rule, e.rule) << k;
    EXPECT_EQ(p.row, e.row) << k;
  }
}

TEST(AnalysisPlan, PlotAlternatesTheBounds) {
  const AnalysisPlan plan(with(EquilibriumType::plot, RhoType::estimated));
  for (int k = 1; k <= plan.last_step(); ++k) {
    // Odd steps take the lower bound and even ones the upper, so steps 1 and 2 form the first
    // pair.
    const bool lower = k % 2 == 1;
    EXPECT_EQ(plan.step(k).rule, lower ? Selection::lower_bound : Selection::upper_bound) << k;
    EXPECT_EQ(plan.step(k).row, lower ? RowKind::plot_lower : RowKind::plot_upper) << k;
    EXPECT_EQ(plan.step(k).rho_e, RhoAtStep::estimated) << k;
  }
}

// Each step's layout: rho_e as rho_x, estimated or held, gamma estimated unless held.
TEST(AnalysisPlan, LayoutOfEachStep) {
  struct LayoutCase {
    EquilibriumType rule;
    RhoType rho;
    int istep;
    bool fix_gamma;
    std::vector<std::string> names;
  };
  using E = EquilibriumType;
  using R = RhoType;
  // Despite its name this list lacks rho_e, which is not a parameter of its own in these layouts.
  const std::vector<std::string> all{"rho_x", "gamma", "constant", "x1", "x2"};
  // In the interval analysis step 2 estimates rho_e and drops gamma although fix_gamma is false;
  // steps 1 and 3 have the usual layout. Step 13, one past the last, must still give a layout.
  const LayoutCase cases[] = {
      {E::low, R::rho_x, 1, false, all},
      {E::low, R::estimated, 1, false, {"rho_x", "rho_e", "gamma", "constant", "x1", "x2"}},
      {E::low, R::fixed, 1, true, {"rho_x", "constant", "x1", "x2"}},
      {E::high, R::interval, 1, false, all},
      {E::high, R::interval, 2, false, {"rho_x", "rho_e", "constant", "x1", "x2"}},
      {E::high, R::interval, 3, false, all},
      {E::high, R::interval, 13, false, all},
      // rho_type I is X outside the interval analysis.
      {E::bounds, R::interval, 2, true, {"rho_x", "constant", "x1", "x2"}},
      {E::plot, R::interval, 2, true, {"rho_x", "constant", "x1", "x2"}},
  };
  for (const LayoutCase& c : cases) {
    ModeState m;
    m.istep = c.istep;
    m.fix_gamma = c.fix_gamma;
    const ParamLayout l = param_layout(with(c.rule, c.rho), m);
    EXPECT_EQ(l.parameter_names(), c.names)
        << letter(c.rule) << letter(c.rho) << " step " << c.istep;
    EXPECT_EQ(l.npar(), c.names.size());
  }
}

// The table's columns and where each stands in the vector of a layout.
TEST(ParamLayout, ColumnsAndTheirPositions) {
  const ParamLayout rho_e_estimated_gamma_held{true, false, false, 2};
  EXPECT_EQ(rho_e_estimated_gamma_held.column_names(),
            (std::vector<std::string>{"rho_x", "rho_e", "gamma", "constant", "x1", "x2"}));
  EXPECT_EQ(rho_e_estimated_gamma_held.position(kRhoXColumn), 0u);
  EXPECT_EQ(rho_e_estimated_gamma_held.position(kRhoEColumn), 1u);
  // Gamma keeps its column in the table but has no place in the vector, so the position is empty.
  // The later ones move up: the constant is column 3 and position 2, x2 is column 5 and position
  // 4. Column 6 does not exist and is empty as well.
  EXPECT_FALSE(rho_e_estimated_gamma_held.position(kGammaColumn));
  EXPECT_EQ(rho_e_estimated_gamma_held.position(kConstantColumn), 2u);
  EXPECT_EQ(rho_e_estimated_gamma_held.position(5), 4u);
  EXPECT_FALSE(rho_e_estimated_gamma_held.position(6));
  const std::vector<std::string> named{"age", "income"};
  // The default layout has no variables, so the given names add no columns.
  EXPECT_EQ(ParamLayout{}.column_names(named),
            (std::vector<std::string>{"rho_x", "rho_e", "gamma", "constant"}));
  EXPECT_EQ((ParamLayout{false, true, true, 2}.parameter_names(named)),
            (std::vector<std::string>{"rho_x", "gamma", "constant", "age", "income"}));
}

TEST(Options, LettersDecodeToTheirValues) {
  for (const char c : std::string("LHRBMP")) EXPECT_EQ(letter(*equilibrium_type_of(c)), c);
  for (const char c : std::string("XEFI")) EXPECT_EQ(letter(*rho_type_of(c)), c);
  for (const char c : std::string("SD")) EXPECT_EQ(letter(*search_method_of(c)), c);
  for (const char c : std::string("GH")) EXPECT_EQ(letter(*simulator_type_of(c)), c);
  // The length 6 is needed because of the zero character: without it the string would end after
  // three characters, and the zero, the blank and Z would go untested.
  for (const char c : std::string("lx.\0 Z", 6)) {
    EXPECT_FALSE(equilibrium_type_of(c)) << c;
    EXPECT_FALSE(rho_type_of(c)) << c;
    EXPECT_FALSE(search_method_of(c)) << c;
    EXPECT_FALSE(simulator_type_of(c)) << c;
  }
}

}  // namespace
}  // namespace norv
