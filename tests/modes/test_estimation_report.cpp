// The log records the estimation makes of what the optimisers report: the DFP trace, the
// annealer's progress report and its printers, exact to the character.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "modes/annealing_report.h"
#include "modes/estimation_report.h"
#include "run/freeformat.h"
#include "support/in_process.h"

namespace norv {
namespace {

using ScratchDir = norv_test::InProcessRun;

// Writes a real as a log record shows it, one blank and then the text from format_real, so the
// expected lines below are built by joining such pieces and follow its digits.
std::string r(double v) {
  return " " + format_real(v);
}

using DfpTrace = ScratchDir;

// A search that ended so, at the value 1.
DfpResult ended(DfpStatus status) {
  // Only the status and the value are set; a test that needs last_update or line_search fills it
  // in afterwards.
  DfpResult r;
  r.status = status;
  r.fret = 1.0;
  return r;
}

// One search is played through a reporter and the whole log compared at once, so a missing, extra
// or reordered record fails as surely as a wrong character.
TEST_F(DfpTrace, StartIterationUpdateAndEachEnd) {
  EstimationReporter rep(st, 2);
  rep.dfp_started(5.0, 3.0, 4, 20.0);
  // h is the 2 by 2 identity stored flat, four numbers for two parameters; no expected record
  // shows it.
  const std::vector<double> p{0.5, -1.0}, g{0.25, 2.0}, h{1, 0, 0, 1};
  // The value goes in as 1.5 and is logged as -1.5: the record turns the sign, while p and g keep
  // theirs.
  rep.dfp_iteration({7, p, 1.5, g, h});
  // The record does not keep the order of the fields: it starts with the third (2.0), fourth
  // (0.25) and fifth (1e-10) and ends with the first two (0.125, 0.5). The five values differ, so
  // a swap would show.
  rep.dfp_update({0.125, 0.5, 2.0, 0.25, 1e-10});
  rep.dfp_end(ended(DfpStatus::converged));
  rep.dfp_end(ended(DfpStatus::below_stop_value));
  DfpResult no_curvature = ended(DfpStatus::fac_nearly_zero);
  // The fourth and fifth fields come back as sumxi=0.75 and EPS=1e-10 in the last expected record.
  no_curvature.last_update = {0.0, 0.0, 0.0, 0.75, 1e-10};
  rep.dfp_end(no_curvature);
  const std::vector<std::string> expected{
      " STPMX: " + r(5.0), " vabs(p): " + r(3.0), " real(size(p),dp): " + r(4.0),
      " stpmax: " + r(20.0), " Iteration:  7", " Current optimal b: " + r(0.5) + r(-1.0),
      " Current value of function: " + r(-1.5), " g: " + r(0.25) + r(2.0),
      // Numbers follow texts after one blank, texts follow numbers after one more.
      " STPMX: " + r(2.0) + r(0.25) + r(1e-10) + r(0.125) + r(0.5),
      " relative function convergence", " fret < dfpstop",
      " fac nearly zero, fac= " + r(0.0) + "  EPS=" + r(1e-10) + " sumdg=" + r(0.0) +
          " sumxi=" + r(0.75)};
  EXPECT_EQ(log_lines(), expected);
  // The iteration is also the save point.
  EXPECT_TRUE(std::filesystem::exists("check.dat"));
}

// Only the iteration limit and a failed line search give a message, the latter chosen by
// line_search. The three other ends, a nearly zero fac among them, give nullopt.
TEST(DfpFailure, TheProgramsMessageForEachFailure) {
  DfpResult r = ended(DfpStatus::iteration_limit);
  EXPECT_EQ(dfp_failure(r), "Error: too many iterations in DFP algorithm");
  r.status = DfpStatus::line_search_failed;
  r.line_search = LineSearchStatus::too_flat;
  EXPECT_EQ(dfp_failure(r), "Error in linmib: function is too flat ");
  r.line_search = LineSearchStatus::iteration_limit;
  EXPECT_EQ(dfp_failure(r), "Error in linmib: max number of iterations exceeded");
  for (const DfpStatus s :
       {DfpStatus::converged, DfpStatus::below_stop_value, DfpStatus::fac_nearly_zero})
    EXPECT_EQ(dfp_failure(ended(s)), std::nullopt);
}

// The value is logged with its sign turned, 123.4567 as -123.457, and the vector unchanged; each
// number takes 12 columns with three decimals.
TEST_F(DfpTrace, EvaluationRecordIsTheLoglikelihoodThenTheVector) {
  EstimationReporter rep(st, 2);
  rep.evaluation(std::vector<double>{0.2, 1.25, -0.5}, 123.4567);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"    -123.457       0.200       1.250      -0.500"}));
}

// Reporting must neither throw nor create the log when the file is gone.
TEST_F(DfpTrace, LogThatCannotBeOpenedIsSkipped) {
  std::filesystem::remove(log_path());
  EstimationReporter rep(st, 2);
  rep.dfp_started(5.0, 0.0, 2, 10.0);
  rep.dfp_end(ended(DfpStatus::converged));
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// ---- the annealer's report ----

struct LevelCase {
  const char* name;
  int level;
  std::vector<std::string> lines;  // the log after the same sequence of events
};

// ScratchDir already brings the gtest base class, so only the parameter interface is added; the
// full TestWithParam would bring a second one.
class AnnealingLevels : public ScratchDir, public ::testing::WithParamInterface<LevelCase> {};

// The events are the same for each case, so the level alone decides which lines appear.
TEST_P(AnnealingLevels, EachReportFromItsLevel) {
  EstimationReporter rep(st, GetParam().level);
  rep.sa_accepted();
  rep.sa_new_optimum();
  rep.sa_uphill_accepted();
  rep.sa_uphill_rejected();
  rep.sa_converged();
  rep.sa_below_stop_value();  // at every level
  EXPECT_EQ(log_lines(), GetParam().lines);
}

// Of the six events, level 0 keeps the last, level 1 the last two and level 3 all of them.
INSTANTIATE_TEST_SUITE_P(
    Levels, AnnealingLevels,
    ::testing::Values(
        LevelCase{"none", 0, {" fret < dfpstop"}},
        LevelCase{
            "stages", 1, {"   SA ACHIEVED TERMINATION CRITERIA. IER = 0. ", " fret < dfpstop"}},
        LevelCase{"trials",
                  3,
                  {"   POINT ACCEPTED", "   NEW OPTIMUM", "   THOUGH HIGHER, POINT ACCEPTED",
                   "   HIGHER POINT REJECTED", "   SA ACHIEVED TERMINATION CRITERIA. IER = 0. ",
                   " fret < dfpstop"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reporter has level 0, which silences the convergence message above, yet these three stops
// still write their 2, 4 and 4 lines.
TEST_F(ScratchDir, AnnealingStopsWithoutASearch) {
  EstimationReporter rep(st, 0);
  rep.sa_temperature_not_positive();
  rep.sa_start_outside_box();
  rep.sa_evaluation_limit();
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{
          "   THE INITIAL TEMPERATURE IS NOT POSITIVE. ", "   RESET THE VARIABLE T. ",
          "   THE STARTING VALUE (X) IS OUTSIDE THE BOUNDS ",
          "   (LB AND UB). EXECUTION TERMINATED WITHOUT ANY",
          "   OPTIMIZATION. RESPECIFY X, UB OR LB SO THAT  ", "   LB(I) < X(I) < UB(I), I = 1, N. ",
          "   TOO MANY FUNCTION EVALUATIONS; CONSIDER ",
          "   INCREASING MAXEVL OR EPS, OR DECREASING ",
          "   NT OR RT. THESE RESULTS ARE LIKELY TO BE ", "   POOR."}));
}

// ---- prtvec layouts ----

struct VecCase {
  int n;
  // A last 0 stands for an empty record: 20 numbers leave one after two full records, but 10
  // numbers do not.
  std::vector<int> per_record;  // numbers on each record after the heading
};

class PrtvecLayout : public ScratchDir, public ::testing::WithParamInterface<VecCase> {};

TEST_P(PrtvecLayout, HeadingThenRecordsOfTen) {
  const VecCase& c = GetParam();
  std::vector<double> v(static_cast<std::size_t>(c.n));
  for (int i = 0; i < c.n; ++i) v[static_cast<std::size_t>(i)] = 0.5 + i;
  prtvec(log_path(), v, c.n, "CURRENT X");
  const auto lines = log_lines();
  // A fatal check, because the loop below indexes lines by the expected number of records.
  ASSERT_EQ(lines.size(), c.per_record.size() + 1);
  EXPECT_EQ(lines[0], " CURRENT X");
  // next runs on from record to record, so with 12 numbers the second record must start at 10.5; a
  // number lost or repeated at the break fails.
  double next = 0.5;
  for (std::size_t r = 0; r < c.per_record.size(); ++r) {
    EXPECT_EQ(count_numbers(lines[r + 1]), c.per_record[r]) << "record " << r;
    std::istringstream in(lines[r + 1]);
    double value = 0.0;
    while (in >> value) {
      EXPECT_DOUBLE_EQ(value, next);
      next += 1.0;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PrtvecLayout,
                         ::testing::Values(VecCase{3, {3}}, VecCase{10, {10}}, VecCase{12, {10, 2}},
                                           VecCase{20, {10, 10, 0}}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

// As with the reporter, a printer given the path of a missing log leaves it missing.
TEST_F(ScratchDir, PrintersWriteNothingWithoutALog) {
  std::filesystem::remove(log_path());
  prt1(log_path());
  prtvec(log_path(), std::vector<double>{1.0}, 1, "X");
  prt9(log_path(), 1.0, std::vector<double>{1.0}, std::vector<double>{1.0}, 0.0,
       SaStageCounts{1, 2, 3, 4, 5});
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(ScratchDir, EndOfTemperatureReportTextsAndCounts) {
  // The five counts all differ, so a count printed beside the wrong label is caught.
  prt9(log_path(), 0.25, std::vector<double>{1.0, 2.0}, std::vector<double>{0.5, 0.5}, -3.0,
       SaStageCounts{4, 5, 6, 7, 8});
  const auto lines = log_lines();
  // Nine lines of figures, then a heading and one record for each of the two vectors: 9 + 2 + 2 =
  // 13.
  ASSERT_EQ(lines.size(), 13U);
  const auto real_line = [](const std::string& label, double v) {
    return " " + label + " " + format_real(v);
  };
  const auto int_line = [](const std::string& label, int n) {
    return " " + label + " " + std::to_string(n);
  };
  EXPECT_EQ(lines[0], "  INTERMEDIATE RESULTS BEFORE NEXT TEMPERATURE REDUCTION");
  EXPECT_EQ(lines[1], real_line("  CURRENT TEMPERATURE:  ", 0.25));
  // Unlike the value in the DFP iteration record, this one is printed with the sign it was given.
  EXPECT_EQ(lines[2], real_line("  MIN FUNCTION VALUE SO FAR: ", -3.0));
  // The total is 4 + 5 + 6 = 15: downhill, accepted and rejected uphill moves, without the 7
  // trials out of bounds or the 8 new minima.
  EXPECT_EQ(lines[3], int_line("  TOTAL MOVES:               ", 15));
  EXPECT_EQ(lines[4], int_line("    DOWNHILL:                ", 4));
  EXPECT_EQ(lines[5], int_line("    ACCEPTED UPHILL:       ", 5));
  EXPECT_EQ(lines[6], int_line("    REJECTED UPHILL:       ", 6));
  EXPECT_EQ(lines[7], int_line("    OUT OF BOUNDS TRIALS:    ", 7));
  EXPECT_EQ(lines[8], int_line("  NEW MINIMA THIS TEMPERATURE:", 8));
  // The two uphill labels are two characters shorter, so their numbers stand further left.
  EXPECT_EQ(lines[5].size() + 2, lines[4].size());
  EXPECT_EQ(lines[9], " CURRENT OPTIMAL X");
  EXPECT_EQ(lines[11], " STEP LENGTH (VM)");
}

}  // namespace
}  // namespace norv
