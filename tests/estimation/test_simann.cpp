/*
 * Exercises the simulated annealer `sa` together with its guarded exponential and its log
 * printers. The printers are run against a scratch log that is then read back line by line, so
 * label text and record breaks are pinned exactly. The annealer is run on a two-variable bowl with
 * a known minimum, where the return code, the evaluation count and the best point are checked for
 * each way a run can end. A last parameterised test replays the random draws on a second generator
 * and demands the same trial points, so adding, dropping or reordering a draw in `sa` breaks it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "estimation/simann.h"
#include "numerics/rng.h"
#include "run/freeformat.h"
#include "support/in_process.h"

namespace norv {
namespace {

using ScratchDir = norv_test::InProcessRun;

TEST(Exprep, CapsAndFloor) {
  // The cap 3.69e75 is about e^174, so the result levels off near the last uncapped value instead
  // of growing towards overflow. At the other end, -180 still gives the true exponential and -181
  // gives exactly zero.
  EXPECT_EQ(exprep(175.0), 3.69e75);
  EXPECT_EQ(exprep(-181.0), 0.0);
  EXPECT_DOUBLE_EQ(exprep(174.0), std::exp(174.0));
  EXPECT_DOUBLE_EQ(exprep(-180.0), std::exp(-180.0));
  EXPECT_DOUBLE_EQ(exprep(1.0), std::exp(1.0));
}

// ---- prtvec layouts ----

struct VecCase {
  int n;
  std::vector<int> per_record;  // numbers on each record after the heading
};

class PrtvecLayout : public ScratchDir, public ::testing::WithParamInterface<VecCase> {};

TEST_P(PrtvecLayout, HeadingThenRecordsOfTen) {
  const VecCase& c = GetParam();
  std::vector<double> v(static_cast<std::size_t>(c.n));
  // The values 0.5, 1.5, 2.5 and so on are exact in binary and all different, so a skipped,
  // repeated or reordered element shows up when the log is read back.
  for (int i = 0; i < c.n; ++i) v[static_cast<std::size_t>(i)] = 0.5 + i;
  prtvec(log_path(), v, c.n, "CURRENT X");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), c.per_record.size() + 1);
  EXPECT_EQ(lines[0], " CURRENT X");
  // Runs on across records without being reset, so the second record of the n = 12 case must begin
  // at 10.5.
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

// Twelve values split as 10 + 2. Twenty values end with an empty third record, while ten values do
// not get an empty second one.
INSTANTIATE_TEST_SUITE_P(Sizes, PrtvecLayout,
                         ::testing::Values(VecCase{3, {3}}, VecCase{10, {10}}, VecCase{12, {10, 2}},
                                           VecCase{20, {10, 10, 0}}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n); });

TEST_F(ScratchDir, PrintersWriteNothingWithoutALog) {
  // The log has to be absent beforehand, since the check is that no printer creates it.
  std::filesystem::remove(log_path());
  prt1(log_path());
  prtvec(log_path(), std::vector<double>{1.0}, 1, "X");
  prt9(log_path(), 1.0, std::vector<double>{1.0}, std::vector<double>{1.0}, 0.0, 1, 2, 3, 4, 5);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(ScratchDir, EndOfTemperatureReportTextsAndCounts) {
  prt9(log_path(), 0.25, std::vector<double>{1.0, 2.0}, std::vector<double>{0.5, 0.5}, -3.0, 4, 5,
       6, 7, 8);
  const auto lines = log_lines();
  // Nine text lines, then two vectors of two lines each (a heading and one record): 9 + 2 + 2 =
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
  EXPECT_EQ(lines[2], real_line("  MIN FUNCTION VALUE SO FAR: ", -3.0));
  // The total is 4 + 5 + 6 = 15: downhill, accepted uphill and rejected uphill. The 7
  // out-of-bounds trials and 8 new minima are not added in.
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

// ---- the annealer ----

class Annealer : public ScratchDir {
 protected:
  // A bowl with its minimum 2.0 at (0.5, -1.0), inside the box [-2, 2]^2.
  Objective f = [this](std::span<const double> b) {
    // Counts calls made by the tests as well as by `sa`, so a test that calls `f` itself must
    // allow for that or compare the count first.
    ++evaluations;
    return 2.0 + (b[0] - 0.5) * (b[0] - 0.5) + 2.0 * (b[1] + 1.0) * (b[1] + 1.0);
  };
  void run(std::vector<double> start, double t, int maxevl = 100000) {
    x = std::move(start);
    // Recognisable placeholders: 9.0 lies outside the box and 1e50 is far above the bowl, so a
    // test can tell whether `sa` has overwritten them.
    xbest = {9.0, 9.0};
    fbest = 1e50;
    temperature = t;
    sa(st, x, 0.5, 0.01, 5, 5, 4, maxevl, lb, ub, vmf, 1, temperature, xbest, fbest, res, f);
  }
  std::vector<double> lb{-2.0, -2.0}, ub{2.0, 2.0}, vmf{2.0, 2.0};
  std::vector<double> x, xbest;
  double fbest = 0.0, temperature = 0.0;
  SaResult res;
  int evaluations = 0;
};

TEST_F(Annealer, NonPositiveTemperatureReturnsWithoutEvaluating) {
  run({0.0, 0.0}, 0.0);
  EXPECT_EQ(res.ier, 3);
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(fbest, 1e50);
  // The start is copied to `xbest` even on this early return, although `fbest` keeps its
  // placeholder.
  EXPECT_EQ(xbest, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"   THE INITIAL TEMPERATURE IS NOT POSITIVE. ",
                                                   "   RESET THE VARIABLE T. "}));
}

TEST_F(Annealer, StartOutsideTheBoxReturnsWithoutEvaluating) {
  run({0.0, 2.5}, 1.0);
  EXPECT_EQ(res.ier, 2);
  EXPECT_EQ(evaluations, 0);
  EXPECT_EQ(fbest, 1e50);
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"   THE STARTING VALUE (X) IS OUTSIDE THE BOUNDS ",
                                      "   (LB AND UB). EXECUTION TERMINATED WITHOUT ANY",
                                      "   OPTIMIZATION. RESPECIFY X, UB OR LB SO THAT  ",
                                      "   LB(I) < X(I) < UB(I), I = 1, N. "}));
}

TEST_F(Annealer, StartOnABoundFindsTheMinimum) {
  // Both coordinates sit exactly on a bound (lower for the first, upper for the second), which
  // must count as inside the box.
  run({-2.0, 2.0}, 1.0);
  EXPECT_EQ(res.ier, 0);
  EXPECT_NEAR(xbest[0], 0.5, 0.1);
  EXPECT_NEAR(xbest[1], -1.0, 0.1);
  EXPECT_EQ(fbest, f(xbest));
  EXPECT_EQ(x, xbest);
  EXPECT_LT(fbest, 2.01);
  // Normal termination needs at least four stages of 5 * 5 * 2 trials each.
  EXPECT_GE(res.nevals, 1 + 4 * 50);
  // The call `f(xbest)` above added one evaluation that `sa` did not make.
  EXPECT_EQ(res.nevals, evaluations - 1);
  EXPECT_EQ(log_lines().back(), "   SA ACHIEVED TERMINATION CRITERIA. IER = 0. ");
  EXPECT_TRUE(log_has(" INITIAL X"));
  EXPECT_TRUE(std::filesystem::exists("check.dat"));
  EXPECT_LT(temperature, 1.0);
}

TEST_F(Annealer, EvaluationLimitStopsWithTheBestValueSoFar) {
  // Thirty evaluations are fewer than the 50 trials of one stage, so the limit strikes in
  // mid-stage.
  run({1.5, 1.5}, 1.0, 30);
  EXPECT_EQ(res.ier, 1);
  EXPECT_EQ(res.nevals, 30);
  EXPECT_EQ(evaluations, 30);
  EXPECT_EQ(fbest, f(xbest));
  EXPECT_TRUE(log_has("   TOO MANY FUNCTION EVALUATIONS; CONSIDER "));
  EXPECT_TRUE(log_has("   POOR."));
}

TEST_F(Annealer, StopValueEndsAtTheFirstStageBelowIt) {
  // Reachable, because the bowl's minimum is 2.0. The count of 51 below shows that the stop value
  // is tested at the end of a stage, not after each trial.
  st.g.dfpstop = 2.5;
  run({1.5, 1.5}, 1.0);
  EXPECT_EQ(res.ier, 0);
  EXPECT_LT(fbest, 2.5);
  EXPECT_TRUE(log_has(" fret < dfpstop"));
  EXPECT_EQ(res.nevals, 1 + 50);  // one stage
}

// The order in which the annealer takes its uniform draws: one for the trial coordinate,
// one more for each coordinate of the trial that left the box, and one for the acceptance
// test, made only when the trial is worse than the current point. The expected trial
// points come from a second generator with the same state, stepped by hand.
struct DrawCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  bool worse;  // every trial worse than the start (rejected) or as good (accepted)
};

class AnnealerDraws : public ScratchDir, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(AnnealerDraws, TrialRedrawAndAcceptanceDrawsInOrder) {
  const bool worse = GetParam().worse;
  std::vector<std::vector<double>> seen;
  const Objective f = [&](std::span<const double> b) {
    seen.emplace_back(b.begin(), b.end());
    // The start is the origin, the one point valued 0 in the worse case. A rise of 1e6 at
    // temperature 1 has acceptance probability e^-1000000, which is zero in double precision, so
    // no trial is ever accepted there.
    return worse && (b[0] != 0.0 || b[1] != 0.0) ? 1e6 : 0.0;
  };
  const std::vector<double> lb{-1.0, -1.0}, ub{1.0, 1.0}, vmf{2.0, 2.0};
  std::vector<double> x{0.0, 0.0}, xbest;
  double t = 1.0, fbest = 1e50;
  SaResult res;
  constexpr int kMaxevl = 13;  // the start and twelve trials, all before any adjustment
  sa(st, x, 0.5, 0.01, 100, 1, 4, kMaxevl, lb, ub, vmf, 0, t, xbest, fbest, res, f);
  ASSERT_EQ(res.ier, 1);

  Rng ref;
  // The clock is pinned so that the reference sequence cannot depend on when the test runs.
  ref.utc_second_of_day = [] { return 7; };
  ref.set_state(123457);
  setseed(ref);
  std::vector<std::vector<double>> expected{{0.0, 0.0}};
  std::vector<double> cur{0.0, 0.0};
  int redraws = 0;
  for (int trial = 0; trial < kMaxevl - 1; ++trial) {
    // Trials alternate between the two coordinates, starting with the first.
    const std::size_t k = static_cast<std::size_t>(trial % 2);
    std::vector<double> xp = cur;
    // A draw of 0.9 from 0 gives (1.8 - 1) * 2 = 1.6, outside the box. A redraw of 0.25 then gives
    // -1 + 0.5 = -0.5, placed uniformly over the box rather than around the current point.
    xp[k] = cur[k] + (2.0 * runif0d(ref) - 1.0) * 2.0;  // the step length is ub - lb
    if (xp[k] < -1.0 || xp[k] > 1.0) {
      xp[k] = -1.0 + runif0d(ref) * 2.0;
      ++redraws;
    }
    expected.push_back(xp);
    const bool last = trial == kMaxevl - 2;  // the limit ends the run before its test
    // The value is discarded, but the draw must be taken to keep the two generators in step. With
    // twelve trials the worse case uses eleven acceptance draws, and the equal case none.
    if (worse && !last) (void)runif0d(ref);
    if (!worse) cur = xp;
  }
  ASSERT_GT(redraws, 0) << "the case should exercise a redraw";
  EXPECT_EQ(res.nout, redraws);
  ASSERT_EQ(seen.size(), expected.size());
  // Coordinates are compared exactly, so the arithmetic above must round just as it does in `sa`.
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], expected[i]) << "evaluation " << i;
  EXPECT_EQ(st.rng.state(), ref.state());  // no draw beyond these
}

INSTANTIATE_TEST_SUITE_P(Moves, AnnealerDraws,
                         ::testing::Values(DrawCase{"worse_rejected", true},
                                           DrawCase{"equal_accepted", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norv
