// The optimisers' options: the defaults the program runs with, and each validator's message
// for a field outside its range (the record, the field, its value and the legal range).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/optimiser_options.h"

namespace norv {
namespace {

// Checks four validators of option records: each answers "" for a legal record, and otherwise one
// sentence with the field's path, its value and the broken rule. One test pins the default values;
// the others are parameterized. There a case starts from a legal record, its function changes it,
// and the validator's whole answer must equal the case's text. A validator whose limits depend on
// the point gets the point's length as a second argument. The annealer has two suites, one
// changing its record directly and one changing the arrays that over() assigns to it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// An infinity passes a plain test for being positive, so it reaches the rules that ask for finite
// values. A NaN compares false with everything: a check written as "value <= 0 is wrong" would let
// it through, and one written as "not value > 0" catches it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// EXPECT_EQ on doubles is exact, without a tolerance, so a default that differs in its last bit
// fails. Changing a default in a record means changing it here as well.
TEST(OptimiserOptions, TheDefaultsAreTheProgramsConstantsAndValid) {
  const DfpOptions d;
  EXPECT_EQ(d.dfpstop, -1e50);
  EXPECT_EQ(d.max_iterations, 200);
  EXPECT_EQ(d.relative_tolerance, 1e-5);
  EXPECT_EQ(d.eps, 1e-10);
  EXPECT_EQ(d.stpmx, 5.0);
  // The line search's defaults are read through the DFP's record, so a value that DfpOptions set
  // differently for its own search would show up here.
  const LineSearchOptions& l = d.line_search;
  EXPECT_FALSE(l.window.has_value());
  EXPECT_EQ(l.first_step, 0.01);
  EXPECT_EQ(l.step_increment, 1.0);
  EXPECT_EQ(l.flat_limit, 9);
  EXPECT_EQ(l.first_expansion, 5.0);
  EXPECT_EQ(l.expansion_limit, 100);
  EXPECT_EQ(l.relative_tolerance, 1e-5);
  EXPECT_EQ(l.absolute_tolerance, 1e-10);
  EXPECT_EQ(l.max_iterations, 100);
  const PolishOptions p;
  EXPECT_EQ(p.start_gain, 0.01);
  EXPECT_EQ(p.tolerance, 1e-4);
  EXPECT_EQ(p.max_steps, 20);
  EXPECT_EQ(p.halvings, 30);

  const SaOptions a;
  EXPECT_EQ(a.rt, 0.5);
  EXPECT_EQ(a.eps, 0.01);
  EXPECT_EQ(a.ns, 10);
  EXPECT_EQ(a.nt, 10);
  EXPECT_EQ(a.nhist, 4);
  EXPECT_EQ(a.maxevl, 100000);
  // The annealer's record holds its own dfpstop, with the same default as the DFP's; the two are
  // set separately and have to be kept equal.
  EXPECT_EQ(a.dfpstop, -1e50);

  // The length 0 suits records without a point: no window is set, so no coordinate has to be below
  // the length, and the rule of one element per coordinate is met by arrays with no elements.
  EXPECT_EQ(dfp_options_error(d, 0), "");
  EXPECT_EQ(sa_options_error(a, 0), "");
  EXPECT_EQ(line_search_options_error(l, 0), "");
  EXPECT_EQ(polish_options_error(p), "");
}

// One field set outside its range, and the message that names it.
template <class Options>
struct OptionCase {
  // Becomes the end of the test's name through the last argument of INSTANTIATE_TEST_SUITE_P.
  // GoogleTest needs it unique within the suite and made of letters, digits and underscores.
  const char* name;
  // Edits the record in place. The lambdas can use kNaN and kInf without a capture because these
  // are constants at namespace scope.
  std::function<void(Options&)> change;
  std::string message;  // "" when the change is legal
};

using LineSearchCase = OptionCase<LineSearchOptions>;
// Empty because each case brings its own data; TestWithParam supplies GetParam(). The class name
// ties the TEST_P body to the suite of cases below.
class LineSearchOptionsCheck : public ::testing::TestWithParam<LineSearchCase> {};

// The window on coordinate 1 of a point of 3, unless a case says otherwise.
TEST_P(LineSearchOptionsCheck, NamesTheFieldAndItsRange) {
  LineSearchOptions o;
  // Set before the case's change, since the cases write through o.window-> and that is undefined
  // on an empty optional. The window is legal: coordinates count from 0, so 1 is below 3, and -0.5
  // is below 0.9.
  o.window = BracketWindow{1, -0.5, 0.9};
  GetParam().change(o);
  // The full text is compared, so the wording and the way numbers are printed are part of what the
  // validator must keep.
  EXPECT_EQ(line_search_options_error(o, 3), GetParam().message);
}

// The cases sit on the edges of the ranges. For a point of 3, coordinate 2 is legal and 3 is not;
// a lower end of 0.9 equal to the upper end is refused, so the window must have a width. Zero is
// legal for expansion_limit and relative_tolerance but not for absolute_tolerance. Numbers appear
// in short form: -1e-5 is printed as -1e-05.
INSTANTIATE_TEST_SUITE_P(
    Fields, LineSearchOptionsCheck,
    ::testing::Values(
        LineSearchCase{"valid", [](LineSearchOptions&) {}, ""},
        LineSearchCase{"no_window", [](LineSearchOptions& o) { o.window.reset(); }, ""},
        LineSearchCase{"window_on_the_last_coordinate",
                       [](LineSearchOptions& o) { o.window->coordinate = 2; }, ""},
        LineSearchCase{"window_beyond_the_point",
                       [](LineSearchOptions& o) { o.window->coordinate = 3; },
                       "LineSearchOptions.window.coordinate is 3: it must be below the point's "
                       "length (3)"},
        LineSearchCase{"window_lower_not_finite",
                       [](LineSearchOptions& o) { o.window->lower = -kInf; },
                       "LineSearchOptions.window.lower is -inf: it must be finite"},
        LineSearchCase{"window_upper_nan", [](LineSearchOptions& o) { o.window->upper = kNaN; },
                       "LineSearchOptions.window.upper is nan: it must be finite"},
        LineSearchCase{"window_empty", [](LineSearchOptions& o) { o.window->lower = 0.9; },
                       "LineSearchOptions.window.lower is 0.9: it must be below window.upper "
                       "(0.9)"},
        LineSearchCase{"first_step_zero", [](LineSearchOptions& o) { o.first_step = 0.0; },
                       "LineSearchOptions.first_step is 0: it must be positive"},
        LineSearchCase{"step_increment_negative",
                       [](LineSearchOptions& o) { o.step_increment = -1.0; },
                       "LineSearchOptions.step_increment is -1: it must be positive"},
        LineSearchCase{"flat_limit_zero", [](LineSearchOptions& o) { o.flat_limit = 0; },
                       "LineSearchOptions.flat_limit is 0: it must be at least 1"},
        LineSearchCase{"first_expansion_nan",
                       [](LineSearchOptions& o) { o.first_expansion = kNaN; },
                       "LineSearchOptions.first_expansion is nan: it must be positive"},
        LineSearchCase{"no_expansion", [](LineSearchOptions& o) { o.expansion_limit = 0; }, ""},
        LineSearchCase{"expansion_limit_negative",
                       [](LineSearchOptions& o) { o.expansion_limit = -1; },
                       "LineSearchOptions.expansion_limit is -1: it must be at least 0"},
        LineSearchCase{"relative_tolerance_zero",
                       [](LineSearchOptions& o) { o.relative_tolerance = 0.0; }, ""},
        LineSearchCase{"relative_tolerance_negative",
                       [](LineSearchOptions& o) { o.relative_tolerance = -1e-5; },
                       "LineSearchOptions.relative_tolerance is -1e-05: it must be at least 0"},
        LineSearchCase{"absolute_tolerance_zero",
                       [](LineSearchOptions& o) { o.absolute_tolerance = 0.0; },
                       "LineSearchOptions.absolute_tolerance is 0: it must be positive"},
        LineSearchCase{"max_iterations_zero", [](LineSearchOptions& o) { o.max_iterations = 0; },
                       "LineSearchOptions.max_iterations is 0: it must be at least 1"}),
    [](const auto& info) { return std::string(info.param.name); });

using DfpCase = OptionCase<DfpOptions>;
// A fixture of its own, because TestWithParam is bound to one type of case and the change here
// takes a DfpOptions.
class DfpOptionsCheck : public ::testing::TestWithParam<DfpCase> {};

// The record starts from its defaults, which hold no window; a case that needs one has to create
// it.
TEST_P(DfpOptionsCheck, NamesTheFieldAndItsRange) {
  DfpOptions o;
  GetParam().change(o);
  // The point has 2 coordinates here, not the 3 of the line search's suite, so a window on
  // coordinate 2 is legal there and refused here.
  EXPECT_EQ(dfp_options_error(o, 2), GetParam().message);
}

// The prefix Fields can serve several suites because the fixture's name is part of the full test
// name. Among the edges, eps may be 0 while relative_tolerance may not, and one iteration is
// enough. dfpstop is refused as NaN, since no comparison with a NaN could ever be true.
INSTANTIATE_TEST_SUITE_P(
    Fields, DfpOptionsCheck,
    ::testing::Values(
        DfpCase{"valid", [](DfpOptions&) {}, ""},
        DfpCase{"a_stop_value", [](DfpOptions& o) { o.dfpstop = 1234.5; }, ""},
        DfpCase{"dfpstop_nan", [](DfpOptions& o) { o.dfpstop = kNaN; },
                "DfpOptions.dfpstop is nan: it must be a number"},
        DfpCase{"one_iteration", [](DfpOptions& o) { o.max_iterations = 1; }, ""},
        DfpCase{"max_iterations_zero", [](DfpOptions& o) { o.max_iterations = 0; },
                "DfpOptions.max_iterations is 0: it must be at least 1"},
        DfpCase{"relative_tolerance_zero", [](DfpOptions& o) { o.relative_tolerance = 0.0; },
                "DfpOptions.relative_tolerance is 0: it must be positive"},
        DfpCase{"eps_zero", [](DfpOptions& o) { o.eps = 0.0; }, ""},
        DfpCase{"eps_negative", [](DfpOptions& o) { o.eps = -1e-10; },
                "DfpOptions.eps is -1e-10: it must be at least 0"},
        DfpCase{"stpmx_infinite", [](DfpOptions& o) { o.stpmx = kInf; },
                "DfpOptions.stpmx is inf: it must be positive and finite"},
        // The line search's fields are named as fields of the DFP's record.
        DfpCase{"line_search_window_beyond_the_point",
                [](DfpOptions& o) {
                  // The whole window is assigned because the default has none to modify. Its ends
                  // are finite and in order, so the coordinate is the one thing wrong: 2 is not
                  // below the length 2.
                  o.line_search.window = BracketWindow{2, -0.5, 0.9};
                },
                "DfpOptions.line_search.window.coordinate is 2: it must be below the point's "
                "length (2)"},
        DfpCase{"line_search_flat_limit_zero", [](DfpOptions& o) { o.line_search.flat_limit = 0; },
                "DfpOptions.line_search.flat_limit is 0: it must be at least 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The annealer's box and factors over two coordinates, changed through these arrays.
struct Box {
  // Legal as it stands: -1 is below 0.99 and -2 is below 2, with one factor per coordinate. The
  // two upper ends differ, so a message that quoted the wrong ub would be noticed.
  std::vector<double> lb{-1.0, -2.0}, ub{0.99, 2.0}, vmfactor{2.0, 2.0};
};
using SaCase = OptionCase<SaOptions>;
// The parameter is a case over Box, not over SaOptions: the change is made to the arrays before
// the record is built from them.
class SaOptionsCheck : public ::testing::TestWithParam<OptionCase<Box>> {};
// Here the change is made to the finished SaOptions, for the fields that are single numbers.
class SaTuningCheck : public ::testing::TestWithParam<SaCase> {};

// Sets the three arrays and leaves the other fields at their defaults, so a complaint comes from
// the box or from the case's own change.
SaOptions over(const Box& b) {
  SaOptions o;
  o.lb = b.lb;
  o.ub = b.ub;
  o.vmfactor = b.vmfactor;
  return o;
}

TEST_P(SaTuningCheck, NamesTheFieldAndItsRange) {
  // Declared before the record and left unchanged, so the arrays exist for as long as o is in use.
  const Box box;
  SaOptions o = over(box);
  GetParam().change(o);
  // The 2 must agree with the length of Box's arrays. With another length the rule of one element
  // per coordinate would be broken even in the case named valid.
  EXPECT_EQ(sa_options_error(o, 2), GetParam().message);
}

// The range of rt is open at both ends, so 0 and 1 are both refused. The counts start at 1: nhist
// and maxevl are tried at 1, which is legal, and at 0, which is not.
INSTANTIATE_TEST_SUITE_P(
    Fields, SaTuningCheck,
    ::testing::Values(SaCase{"valid", [](SaOptions&) {}, ""},
                      SaCase{"rt_zero", [](SaOptions& o) { o.rt = 0.0; },
                             "SaOptions.rt is 0: it must be greater than 0 and less than 1"},
                      SaCase{"rt_one", [](SaOptions& o) { o.rt = 1.0; },
                             "SaOptions.rt is 1: it must be greater than 0 and less than 1"},
                      SaCase{"eps_zero", [](SaOptions& o) { o.eps = 0.0; },
                             "SaOptions.eps is 0: it must be positive"},
                      SaCase{"ns_zero", [](SaOptions& o) { o.ns = 0; },
                             "SaOptions.ns is 0: it must be at least 1"},
                      SaCase{"nt_zero", [](SaOptions& o) { o.nt = 0; },
                             "SaOptions.nt is 0: it must be at least 1"},
                      SaCase{"one_stage_compared", [](SaOptions& o) { o.nhist = 1; }, ""},
                      SaCase{"nhist_zero", [](SaOptions& o) { o.nhist = 0; },
                             "SaOptions.nhist is 0: it must be at least 1"},
                      SaCase{"one_evaluation", [](SaOptions& o) { o.maxevl = 1; }, ""},
                      SaCase{"maxevl_zero", [](SaOptions& o) { o.maxevl = 0; },
                             "SaOptions.maxevl is 0: it must be at least 1"},
                      SaCase{"a_stop_value", [](SaOptions& o) { o.dfpstop = 17.0; }, ""},
                      SaCase{"dfpstop_nan", [](SaOptions& o) { o.dfpstop = kNaN; },
                             "SaOptions.dfpstop is nan: it must be a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SaOptionsCheck, NamesTheCoordinateAndItsRange) {
  // A new box for each case, not const because the case edits it. The edit has to come before
  // over() reads the arrays: a later pop_back or push_back need not reach the record.
  Box box;
  GetParam().change(box);
  EXPECT_EQ(sa_options_error(over(box), 2), GetParam().message);
}

// Wrong lengths are reported by array and wrong values by index. lb_short has no lb[1] at all, so
// the length must be checked before the elements are read. Equal ends are refused like reversed
// ones: lb[1] = 2 against ub[1] = 2, and lb[0] = 1 against ub[0] = 0.99. A vmfactor of 0 is legal,
// a negative one is not.
INSTANTIATE_TEST_SUITE_P(
    Box, SaOptionsCheck,
    ::testing::Values(
        OptionCase<Box>{"valid", [](Box&) {}, ""},
        OptionCase<Box>{"lb_short", [](Box& b) { b.lb.pop_back(); },
                        "SaOptions.lb has 1 elements: it must have one per coordinate (2)"},
        OptionCase<Box>{"ub_long", [](Box& b) { b.ub.push_back(3.0); },
                        "SaOptions.ub has 3 elements: it must have one per coordinate (2)"},
        OptionCase<Box>{"lb_infinite", [](Box& b) { b.lb[1] = -kInf; },
                        "SaOptions.lb[1] is -inf: it must be finite"},
        OptionCase<Box>{"ub_nan", [](Box& b) { b.ub[0] = kNaN; },
                        "SaOptions.ub[0] is nan: it must be finite"},
        OptionCase<Box>{"empty_side", [](Box& b) { b.lb[1] = 2.0; },
                        "SaOptions.lb[1] is 2: it must be below ub[1] (2)"},
        OptionCase<Box>{"upside_down", [](Box& b) { b.lb[0] = 1.0; },
                        "SaOptions.lb[0] is 1: it must be below ub[0] (0.99)"},
        OptionCase<Box>{"vmfactor_missing", [](Box& b) { b.vmfactor.clear(); },
                        "SaOptions.vmfactor has 0 elements: it must have one per coordinate (2)"},
        OptionCase<Box>{"vmfactor_zero", [](Box& b) { b.vmfactor[0] = 0.0; }, ""},
        OptionCase<Box>{"vmfactor_negative", [](Box& b) { b.vmfactor[1] = -0.5; },
                        "SaOptions.vmfactor[1] is -0.5: it must be finite and at least 0"}),
    [](const auto& info) { return std::string(info.param.name); });

using PolishCase = OptionCase<PolishOptions>;
// Again one fixture per type of case; the cases for the polish change a PolishOptions.
class PolishOptionsCheck : public ::testing::TestWithParam<PolishCase> {};

// This validator takes no length: its rules compare the record's own numbers with fixed limits.
TEST_P(PolishOptionsCheck, NamesTheFieldAndItsRange) {
  PolishOptions o;
  GetParam().change(o);
  EXPECT_EQ(polish_options_error(o), GetParam().message);
}

// Zero is legal for start_gain and max_steps but not for tolerance. A NaN tolerance gets the same
// "positive" rule as 0, so the check has to be one that NaN fails.
INSTANTIATE_TEST_SUITE_P(
    Fields, PolishOptionsCheck,
    ::testing::Values(PolishCase{"valid", [](PolishOptions&) {}, ""},
                      PolishCase{"always_start", [](PolishOptions& o) { o.start_gain = 0.0; }, ""},
                      PolishCase{"start_gain_negative",
                                 [](PolishOptions& o) { o.start_gain = -0.01; },
                                 "PolishOptions.start_gain is -0.01: it must be at least 0"},
                      PolishCase{"tolerance_zero", [](PolishOptions& o) { o.tolerance = 0.0; },
                                 "PolishOptions.tolerance is 0: it must be positive"},
                      PolishCase{"tolerance_nan", [](PolishOptions& o) { o.tolerance = kNaN; },
                                 "PolishOptions.tolerance is nan: it must be positive"},
                      PolishCase{"no_steps", [](PolishOptions& o) { o.max_steps = 0; }, ""},
                      PolishCase{"max_steps_negative", [](PolishOptions& o) { o.max_steps = -1; },
                                 "PolishOptions.max_steps is -1: it must be at least 0"},
                      PolishCase{"halvings_negative", [](PolishOptions& o) { o.halvings = -1; },
                                 "PolishOptions.halvings is -1: it must be at least 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv
