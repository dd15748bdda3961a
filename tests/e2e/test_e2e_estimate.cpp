// One estimate end to end with the real program on simulated data: a complete run of each
// optimiser, and runs killed with SIGKILL and resumed from their checkpoint (killed by the
// fault library at a file-changing call chosen from the trace of an uninterrupted run).
#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/checkpoint_bytes.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using norv_test::Call;
using norv_test::faults;
using norv_test::Line;

// Simulated data from the companion simulator: groups of three, two individual variables.
void simulate(const fs::path& dir, int searches, std::uint64_t seed) {
  const norv_test::Outcome o = norv_test::run_simulate(
      dir,
      "--nobs 200 --nvar 2 --numagg 0 --fixed-group 3 --nsim 10 --draws --rho-x 0.3 --rho-e 0.3"
      " --gamma 0.8 --constant -0.2 --beta 0.6,-0.4 --searches " +
          std::to_string(searches) + " --seed " + std::to_string(seed));
  ASSERT_TRUE(o.exited && o.status == 0) << o.err;
}

// Moves the explanatory variables far from the standardised scale (mean 10, sd 2 and
// mean -5, sd 3), so that estimating on standardised data and reporting on the data's
// scale must both be right for a resumed run to agree with an uninterrupted one.
void rescale_x(const fs::path& dir) {
  std::ostringstream out;
  out.precision(17);
  for (const Line& l : norv_test::lines_with_offsets(norv_test::read_file(dir / "data.dat"))) {
    std::istringstream in(l.text);
    std::vector<double> v;
    for (double d = 0.0; in >> d;) v.push_back(d);
    if (v.size() != 4) continue;
    out << v[0] << " " << v[1] << " " << 10.0 + 2.0 * v[2] << " " << -5.0 + 3.0 * v[3] << "\r\n";
  }
  norv_test::write_file(dir / "data.dat", out.str());
}

// Small annealing schedule: two cycles, two adjustments per temperature.
void write_parmsa(const fs::path& dir) {
  norv_test::write_file(dir / "parmsa.dat",
                        "SA tuning\r\nns\r\n2\r\nnt\r\n2\r\nt\r\n2.0\r\nrt\r\n0.5\r\n"
                        "eps\r\n0.01\r\n");
}

// The inputs of a run with this many DFP searches (0: annealing) in dir.
fs::path prepare(const fs::path& dir, int searches, std::uint64_t seed) {
  simulate(dir, searches, seed);
  rescale_x(dir);
  if (searches == 0) write_parmsa(dir);
  return dir;
}

std::vector<double> last_row(const fs::path& dir) {
  const auto rows = norv_test::read_rows(dir / "results.dat");
  return rows.empty() ? std::vector<double>{} : rows.back();
}

void expect_complete(const fs::path& dir) {
  const std::string log = norv_test::read_file(dir / "norv.log");
  EXPECT_EQ(norv_test::count_lines_starting(log, " b is: "), 1);
  EXPECT_EQ(norv_test::count_lines_starting(log, " loglikelihood is: "), 1);
  EXPECT_FALSE(fs::exists(dir / "check.dat"));
  EXPECT_FALSE(fs::exists(dir / "check.lock"));
  const auto row = last_row(dir);
  ASSERT_EQ(row.size(), 6U);  // log-likelihood, rho_x, gamma, constant, two coefficients
  for (double v : row) EXPECT_TRUE(std::isfinite(v));
  EXPECT_LT(row[0], 0.0);
}

// The runs that are killed, and the uninterrupted runs that say where, see the same clock:
// a run seeded from it goes the same way in both.
const std::string kClock = "NORV_FAULT_TIME=1700000000";

// An uninterrupted run of the inputs in dir, its file-changing calls traced; false when it
// failed.
bool traced_run(const fs::path& dir, std::vector<Call>& calls) {
  const norv_test::Outcome o = norv_test::run_norv(
      dir, {.env = faults({kClock, "NORV_FAULT_TRACE=" + (dir / "trace").string()})});
  calls = norv_test::read_trace(dir / "trace");
  return o.exited && o.status == 0;
}

// Runs the program on the inputs in dir and kills it (SIGKILL) just before its file-changing
// call `at`; false when it ended otherwise.
bool killed_at(const fs::path& dir, std::size_t at) {
  return norv_test::run_norv(dir,
                             {.env = faults({kClock, "NORV_FAULT_KILL_AT=" + std::to_string(at)})})
             .signal == SIGKILL;
}

// The call just after the log took the count-th record that begins with `prefix`, in a run
// whose log is `log` and whose calls are `calls`; 0 when the log has fewer such records.
std::size_t call_after_record(const std::vector<Call>& calls, const std::string& log,
                              const std::string& prefix, int count) {
  for (const Line& l : norv_test::lines_with_offsets(log)) {
    if (l.text.rfind(prefix, 0) != 0 || --count > 0) continue;
    const std::size_t written = norv_test::write_reaching(
        calls, "norv.log", static_cast<long long>(l.offset + l.text.size()));
    return written == 0 ? 0 : written + 1;
  }
  return 0;
}

// A complete run of one optimiser, and the records its log must hold.
struct OptimiserCase {
  const char* name;
  int searches;  // DFP searches; 0: annealing
  std::uint64_t seed;
  const char* record;  // the beginning of a record of the optimiser's trace
  int least, most;     // how many such records the log holds
};

void PrintTo(const OptimiserCase& c, std::ostream* os) {
  *os << c.name;
}

class OptimiserEndToEnd : public norv_test::InTempDir,
                          public ::testing::WithParamInterface<OptimiserCase> {};

TEST_P(OptimiserEndToEnd, CompleteRunReportsAndCleansUp) {
  const OptimiserCase& c = GetParam();
  prepare(dir(), c.searches, c.seed);
  const auto out = norv_test::run_norv(dir());
  ASSERT_TRUE(out.exited && out.status == 0) << out.err;
  expect_complete(dir());
  const int records =
      norv_test::count_lines_starting(norv_test::read_file(dir() / "norv.log"), c.record);
  EXPECT_GE(records, c.least) << c.record;
  EXPECT_LE(records, c.most) << c.record;
}

INSTANTIATE_TEST_SUITE_P(DfpAndAnnealing, OptimiserEndToEnd,
                         ::testing::Values(OptimiserCase{"dfp", 1, 3, " Iteration: ", 2, INT_MAX},
                                           OptimiserCase{"annealing", 0, 4,
                                                         "   SA ACHIEVED TERMINATION CRITERIA", 1,
                                                         1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test has a directory of its own, the current one while it runs.
using EstimateEndToEnd = norv_test::InTempDir;

// Killed once the log holds three iteration records, in the search's fourth iteration.
TEST_F(EstimateEndToEnd, KilledDfpRunResumesToTheUninterruptedEstimate) {
  const fs::path ref = prepare(subdir("dfp_ref"), 1, 5);
  std::vector<Call> calls;
  ASSERT_TRUE(traced_run(ref, calls)) << norv_test::read_file(ref / "stderr.txt");
  const std::vector<double> expected = last_row(ref);
  const std::string ref_log = norv_test::read_file(ref / "norv.log");
  const int iterations = norv_test::count_lines_starting(ref_log, " Iteration: ");
  ASSERT_GE(iterations, 4) << "too short a search to interrupt";
  const std::size_t at = call_after_record(calls, ref_log, " Iteration: ", 3);
  ASSERT_GT(at, 0u);

  const fs::path dir = prepare(subdir("dfp_killed"), 1, 5);
  ASSERT_TRUE(killed_at(dir, at));
  EXPECT_EQ(norv_test::count_lines_starting(norv_test::read_file(dir / "norv.log"), " Iteration: "),
            3);
  ASSERT_TRUE(fs::exists(dir / "check.dat"));
  fs::remove(dir / "check.lock");
  const auto resumed = norv_test::run_norv(dir);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
  const std::string log = norv_test::read_file(dir / "norv.log");
  EXPECT_EQ(norv_test::count_lines_starting(log, " Time restarted from checkpoint:"), 1);
  // The interrupted iteration is repeated: more iteration records than the reference.
  EXPECT_GT(norv_test::count_lines_starting(log, " Iteration: "), iterations);
  const std::vector<double> got = last_row(dir);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-10) << i;
  EXPECT_FALSE(fs::exists(dir / "check.dat"));
}

TEST_F(EstimateEndToEnd, RunKilledInTheSecondSearchContinuesThatSearchOnly) {
  // Killed just after the first checkpoint that names the second search (istart, settings
  // field at byte 28 of the first record): the first save after the search logged its start
  // (each logs its step bound once).
  const fs::path ref = prepare(subdir("dfp2_ref"), 2, 7);
  std::vector<Call> calls;
  ASSERT_TRUE(traced_run(ref, calls)) << norv_test::read_file(ref / "stderr.txt");
  std::size_t at =
      call_after_record(calls, norv_test::read_file(ref / "norv.log"), " vabs(p): ", 2);
  ASSERT_GT(at, 0u) << "the run made one search";
  while (at <= calls.size() && !calls[at - 1].is("rename", "check.dat.tmp")) ++at;
  ASSERT_LE(at, calls.size()) << "no checkpoint in the second search";
  const fs::path dir = prepare(subdir("dfp2_killed"), 2, 7);
  ASSERT_TRUE(killed_at(dir, at + 1));
  const std::string check = norv_test::read_file(dir / "check.dat");
  const std::string settings = norv_test::checkpoint_record(check, 1);
  const std::string dfp = norv_test::checkpoint_record(check, 3);  // the iteration number first
  ASSERT_GE(settings.size(), 32u);
  ASSERT_GE(dfp.size(), 4u);
  ASSERT_EQ(norv_test::i32_at(settings, 28), 2);
  const std::int32_t iteration = norv_test::i32_at(dfp, 0);
  ASSERT_GE(iteration, 1);

  fs::remove(dir / "check.lock");
  const auto resumed = norv_test::run_norv(dir);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
  expect_complete(dir);
  const std::string log = norv_test::read_file(dir / "norv.log");
  const std::size_t restart = log.find(" Time restarted from checkpoint:");
  ASSERT_NE(restart, std::string::npos);
  const std::string after = log.substr(restart);
  // One search after the restart (each logs its step bound once), and it begins with the
  // saved iteration.
  EXPECT_EQ(norv_test::count_lines_starting(after, " vabs(p): "), 1);
  const std::size_t first = after.find(" Iteration: ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(after.substr(first, after.find('\r', first) - first),
            " Iteration:  " + std::to_string(iteration));
}

// An annealing seeded from the clock, killed in its third stage and resumed, goes on exactly
// where it stood, the stream and the seed of its first execution with it: it ends with the
// row of `norv --seed S`, S the seed that first execution stated, and the resumed run's
// banner states S too.
TEST_F(EstimateEndToEnd, KilledAnnealingEndsWithTheRowOfItsStatedSeed) {
  // Killed once the log holds two temperature reports.
  const fs::path traced = prepare(subdir("sa_traced"), 0, 6);
  std::vector<Call> calls;
  ASSERT_TRUE(traced_run(traced, calls)) << norv_test::read_file(traced / "stderr.txt");
  const std::size_t kill = call_after_record(calls, norv_test::read_file(traced / "norv.log"),
                                             "   CURRENT TEMPERATURE:", 2);
  ASSERT_GT(kill, 0u);
  const fs::path dir = prepare(subdir("sa_killed"), 0, 6);
  ASSERT_TRUE(killed_at(dir, kill));
  EXPECT_EQ(norv_test::count_lines_starting(norv_test::read_file(dir / "norv.log"),
                                            "   CURRENT TEMPERATURE:"),
            2);
  ASSERT_TRUE(fs::exists(dir / "check.dat"));
  const std::string banner = norv_test::read_file(dir / "stderr.txt");
  const std::size_t at = banner.find(", seed ");
  ASSERT_NE(at, std::string::npos) << banner;
  const std::string seed = banner.substr(at + 7, banner.find(' ', at + 7) - at - 7);
  ASSERT_NE(banner.find("(from the clock; give --seed " + seed + " to repeat)"), std::string::npos);
  const auto resumed = norv_test::run_norv(dir);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
  expect_complete(dir);
  EXPECT_NE(resumed.err_with_progress.find(", seed " + seed + " (from the clock"),
            std::string::npos)
      << resumed.err_with_progress;

  const fs::path ref = prepare(subdir("sa_reference"), 0, 6);
  const auto out = norv_test::run_program(NORV_BINARY, {"--seed", seed}, ref);
  ASSERT_TRUE(out.exited && out.status == 0) << out.err;
  EXPECT_EQ(norv_test::read_file(dir / "results.dat"), norv_test::read_file(ref / "results.dat"));
}

// Rule L, GHK, DFP on 3000 observations with rho_x = 0.3, gamma = 0.8, constant -0.2 and
// coefficients (0.6, -0.4). Over ten simulated samples (seeds 1 to 10) the estimates had
// standard deviations of about 0.07 (rho_x), 0.16 (gamma), 0.06 (constant) and 0.035 (each
// coefficient), with the 50 draws' small pull of gamma up and rho_x down; the tolerances
// are about four of those standard deviations around the truth.
TEST_F(EstimateEndToEnd, DfpRecoversTheParametersUnderTheLowRule) {
  const fs::path dir = subdir("recovery");
  const norv_test::Outcome simulated = norv_test::run_simulate(
      dir,
      "--nobs 3000 --nvar 2 --numagg 0 --fixed-group 3 --nsim 50 --draws --rho-x 0.3"
      " --rho-e 0.3 --gamma 0.8 --constant -0.2 --beta 0.6,-0.4 --searches 1 --seed 11");
  ASSERT_TRUE(simulated.exited && simulated.status == 0) << simulated.err;
  const auto out = norv_test::run_norv(dir);
  ASSERT_TRUE(out.exited && out.status == 0) << out.err;
  const auto rows = norv_test::read_rows(dir / "results.dat");
  ASSERT_EQ(rows.size(), 1U);
  ASSERT_EQ(rows[0].size(), 6U);
  const std::vector<double> truth{0.3, 0.8, -0.2, 0.6, -0.4};
  const std::vector<double> tol{0.28, 0.65, 0.25, 0.14, 0.14};
  for (std::size_t i = 0; i < truth.size(); ++i)
    EXPECT_NEAR(rows[0][i + 1], truth[i], tol[i]) << "parameter " << i + 1;
}

}  // namespace
