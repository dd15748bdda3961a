// The results rows of one estimation and the step-boundary checkpoint.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modes/modes.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/state.h"
#include "support/checkpoint_bytes.h"
#include "support/log_reader.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a directory of its own: the program writes to the current directory.
using InScratchDir = norv_test::InTempDir;

using norv_test::read_lines;

// Reading stops at the first token that is not a number, so a caller must cut off a text label
// first; a line that still starts with one gives an empty vector.
std::vector<double> reals_of(const std::string& line) {
  std::istringstream is(line);
  std::vector<double> v;
  double d;
  while (is >> d) v.push_back(d);
  return v;
}

// A state with a finished estimation to report. The five parameters all differ, so a swapped or
// missing column shows in a row. The letter must be one that rho_type_of knows, since its result
// is dereferenced unchecked. File names are padded to 12 characters, and that padding turns up
// again in the logged warnings.
norv::RunState settings(char rho_type, int istep) {
  norv::RunState st;
  st.settings.rho_type = *norv::rho_type_of(rho_type);
  st.mode.istep = istep;
  st.mode.fixed_gamma = 0.001;
  st.mode.fixed_rho = 0.3;
  st.settings.logfile = norv::pad_text("run.log", 12);
  st.settings.resultfile = norv::pad_text("res.out", 12);
  st.best.fstar = 123.25;
  st.best.bstar = {0.5, 0.75, 1.5, -2.0, 3.0};
  return st;
}

struct RowCase {
  const char* name;
  char rho_type;
  int istep;
  // The expected values in file order: the negated fstar, then the parameters with whatever the
  // step inserts between them.
  std::vector<double> row;
};

class ResultsRow : public InScratchDir, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ResultsRow, WritesTheRowAndTheTwoLogRecords) {
  const RowCase& c = GetParam();
  norv::RunState st = settings(c.rho_type, c.istep);
  { std::ofstream("run.log", std::ios::binary) << " NORV 1.1\r\n"; }
  { std::ofstream("res.out", std::ios::binary) << " 1.0\r\n"; }  // earlier rows stay
  // The log is created beforehand because a report only adds to a log that already exists.
  norv::report_results(st);

  const auto res = read_lines("res.out");
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0], " 1.0");
  const std::vector<double> got = reals_of(res[1]);
  ASSERT_EQ(got.size(), c.row.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.row[i]) << i;

  const auto log = read_lines("run.log");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].rfind(" b is: ", 0), 0u) << log[1];
  // The label " b is: " is 7 characters long and " loglikelihood is: " is 19, hence the two cuts
  // before the numbers are read.
  EXPECT_EQ(reals_of(log[1].substr(7)), st.best.bstar);
  EXPECT_EQ(log[2].rfind(" loglikelihood is: ", 0), 0u) << log[2];
  EXPECT_DOUBLE_EQ(reals_of(log[2].substr(19)).at(0), -123.25);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ResultsRow,
    ::testing::Values(
        RowCase{"point_X", 'X', 1, {-123.25, 0.5, 0.75, 1.5, -2.0, 3.0}},
        RowCase{"point_E_any_step", 'E', 2, {-123.25, 0.5, 0.75, 1.5, -2.0, 3.0}},
        RowCase{"interval_step1_rho_x_twice", 'I', 1, {-123.25, 0.5, 0.5, 0.75, 1.5, -2.0, 3.0}},
        RowCase{"interval_step2_fixed_gamma", 'I', 2, {-123.25, 0.5, 0.75, 0.001, 1.5, -2.0, 3.0}},
        RowCase{"interval_step3_fixed_rho", 'I', 3, {-123.25, 0.5, 0.3, 0.75, 1.5, -2.0, 3.0}},
        RowCase{"interval_step12_fixed_rho", 'I', 12, {-123.25, 0.5, 0.3, 0.75, 1.5, -2.0, 3.0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InScratchDir, FirstRowCreatesTheResultsFile) {
  norv::RunState st = settings('X', 1);
  norv::report_results(st);  // neither file exists: the row is written, the log is skipped
  ASSERT_EQ(read_lines("res.out").size(), 1u);
  EXPECT_FALSE(fs::exists("run.log"));
}

// The stop must come last: the estimate is already in the log when FatalStop is thrown, so a
// failed write does not lose it.
TEST_F(InScratchDir, UnwritableResultsFileGivesOneWarningThenTheEstimateThenStops) {
  norv::RunState st = settings('X', 1);
  fs::create_directory("res.out");  // a directory cannot be opened for writing
  { std::ofstream("run.log", std::ios::binary) << " NORV 1.1\r\n"; }
  try {
    norv::report_results(st);
    FAIL() << "no stop";
  } catch (const norv::FatalStop& e) {
    // The message names the file without its padding and ends with the system's reason for the
    // failed open.
    EXPECT_STREQ(e.what(), "Error: Unable to write results to file res.out: Is a directory");
  }
  const auto log = read_lines("run.log");
  ASSERT_EQ(log.size(), 4u);
  // Unlike the exception text, the logged warning keeps the name at its padded width, "res.out"
  // and five spaces.
  EXPECT_EQ(log[1], " WARNING: Unable to write results to file res.out     ");
  EXPECT_EQ(log[2].rfind(" b is: ", 0), 0u);
  EXPECT_EQ(log[3].rfind(" loglikelihood is: ", 0), 0u);
}

// Only equilibrium_type changes between the two checks; going from the lower bound alone to both
// bounds doubles the steps from 6 to 12.
TEST(BoundsSteps, LastStepOfEachMode) {
  norv::Settings s;
  s.equilibrium_type = norv::EquilibriumType::lower_bound;
  EXPECT_EQ(norv::AnalysisPlan(s).last_step(), 6);
  s.equilibrium_type = norv::EquilibriumType::bounds;
  EXPECT_EQ(norv::AnalysisPlan(s).last_step(), 12);
}

using norv_test::checkpoint_record;

struct StepCheckpointCase {
  char search_method;
};

class StepCheckpoint : public InScratchDir,
                       public ::testing::WithParamInterface<StepCheckpointCase> {};

// A checkpoint taken between steps has to make the next step start its optimiser afresh from the
// current best parameters. Record 3 carries the optimiser's part and its layout depends on the
// search method, so each method is checked against its own size and contents.
TEST_P(StepCheckpoint, HoldsNoOptimiserState) {
  norv::RunState st = settings('X', 4);
  st.settings.search_method = *norv::search_method_of(GetParam().search_method);
  // The sizes and the arrays below must agree: x holds nobs * nvar = 4 values and each
  // per-observation array holds 2.
  st.settings.nobs = 2;
  st.settings.nvar = 2;
  st.settings.maxgroupsize = 2;
  st.settings.nsim = 1;
  st.data.x = {1, 2, 3, 4};
  st.data.y = {0, 1};
  st.data.ygroup = {1, 0};
  st.data.reporting_rate = {1, 1};
  st.data.nfriends = {1, 1};
  st.data.yint = {0, 1};
  st.data.ygint = {1, 0};
  st.u = {0.5, 0.25};
  st.mode.temperature = 0.125;
  norv::save_step_checkpoint(st);

  std::ifstream in("check.dat", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string r1 = checkpoint_record(bytes, 1);
  std::int32_t istep = 0;
  std::memcpy(&istep, r1.data() + 32, 4);
  EXPECT_EQ(istep, 4);
  const std::string r3 = checkpoint_record(bytes, 3);
  const std::size_t n = st.best.bstar.size();
  if (GetParam().search_method == 'S') {
    // One temperature and the parameters, all doubles: 8 * (1 + 5) = 48 bytes here.
    ASSERT_EQ(r3.size(), 8 * (1 + n));
    double t = 0;
    std::memcpy(&t, r3.data(), 8);
    // The temperature is stored with its sign reversed, 0.125 as -0.125.
    EXPECT_EQ(t, -0.125);
    for (std::size_t i = 0; i < n; ++i) {
      double v = 0;
      std::memcpy(&v, r3.data() + 8 + 8 * i, 8);
      EXPECT_EQ(v, st.best.bstar[i]);
    }
  } else {
    // A 4-byte iteration count, n doubles, one double, the gradient of n and the n by n inverse
    // Hessian. With n = 5 that is 4 + 40 + 8 + 40 + 200 = 292 bytes.
    ASSERT_EQ(r3.size(), 4 + 8 * n + 8 + 8 * n + 8 * n * n);
    std::int32_t it = -1;
    std::memcpy(&it, r3.data(), 4);
    EXPECT_EQ(it, 0);
    // gradient and inverse Hessian are all zero
    for (std::size_t off = 4 + 8 * n + 8; off < r3.size(); off += 8) {
      double v = 1;
      std::memcpy(&v, r3.data() + off, 8);
      EXPECT_EQ(v, 0.0) << off;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothOptimisers, StepCheckpoint,
                         ::testing::Values(StepCheckpointCase{'D'}, StepCheckpointCase{'S'}),
                         [](const auto& info) { return std::string(1, info.param.search_method); });

}  // namespace

namespace {

// Listed in the order in which the write tries them.
enum class Place { results, log, stderr_only };

struct BoundsValueCase {
  const char* name;
  bool results_file;     // exists before the write
  bool results_blocked;  // a directory stands in its place
  bool log_file;
  // existing_append needs the file to be there already, while append_or_create makes it when
  // absent.
  norv::OpenMode mode;
  Place expected;
};

class BoundsValue : public InScratchDir, public ::testing::WithParamInterface<BoundsValueCase> {};

// The value must land in exactly one of the three places, and the run may go on only if that place
// is the results file.
TEST_P(BoundsValue, GoesToTheFirstPlaceThatOpens) {
  const BoundsValueCase& c = GetParam();
  norv::RunState st = settings('X', 6);
  if (c.results_file) std::ofstream("res.out", std::ios::binary) << " 0.5\r\n";
  if (c.results_blocked) fs::create_directory("res.out");
  if (c.log_file) std::ofstream("run.log", std::ios::binary) << " NORV 1.1\r\n";
  ::testing::internal::CaptureStderr();
  bool stopped = false;
  try {
    norv::write_bounds_value(st, 1.25, c.mode, "lower");
  } catch (const norv::FatalStop& e) {
    stopped = true;
    EXPECT_EQ(std::string(e.what()).rfind("Error: Unable to write results to file res.out: ", 0),
              0u);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // A value that did not reach the results file ends the run with a failure.
  EXPECT_EQ(stopped, c.expected != Place::results);

  const std::string warning = " WARNING: Unable to write results to file res.out     ";
  // 1.25 with 16 decimals, right-aligned in 21 characters.
  const std::string value = "   1.2500000000000000";
  switch (c.expected) {
    case Place::results: {
      const auto res = read_lines("res.out");
      ASSERT_FALSE(res.empty());
      EXPECT_EQ(res.back(), value);
      // Two lines when the earlier 0.5 row was there and had to survive, one when the write
      // created the file.
      EXPECT_EQ(res.size(), c.results_file ? 2u : 1u);
      EXPECT_EQ(err, "");
      break;
    }
    case Place::log: {
      const auto log = read_lines("run.log");
      ASSERT_EQ(log.size(), 3u);
      EXPECT_EQ(log[1], warning);
      EXPECT_EQ(log[2], value);
      // Falling back to the log must not leave a new results file behind.
      EXPECT_FALSE(fs::is_regular_file("res.out"));
      EXPECT_EQ(err, "");
      break;
    }
    case Place::stderr_only:
      // With no file to take them, the warning and the value both go to stderr, each ended by CR
      // LF as in the files.
      EXPECT_EQ(err, warning + "\r\n" + value + "\r\n");
      break;
  }
}

// In the third case nothing blocks res.out; it is merely absent, and existing_append alone sends
// the value to the log. In the last a directory blocks the results file and no log exists, which
// leaves stderr.
INSTANTIATE_TEST_SUITE_P(
    Fallbacks, BoundsValue,
    ::testing::Values(BoundsValueCase{"appended", true, false, true,
                                      norv::OpenMode::existing_append, Place::results},
                      BoundsValueCase{"lower_end_creates_the_file", false, false, true,
                                      norv::OpenMode::append_or_create, Place::results},
                      BoundsValueCase{"upper_end_needs_the_file", false, false, true,
                                      norv::OpenMode::existing_append, Place::log},
                      BoundsValueCase{"neither_opens", false, true, false,
                                      norv::OpenMode::append_or_create, Place::stderr_only}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
