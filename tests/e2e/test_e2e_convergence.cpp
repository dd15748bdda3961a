// Converged estimates with the real programs: searches that stop short of the maximum are
// taken on to it by Newton steps (--literal keeps their result), an estimate they converged
// on is left as it was, a parameter at a limit of the likelihood has no standard error,
// the likelihood-ratio test of no peer effect, the draws' own noise, and runs killed in
// any of these and resumed that end as the uninterrupted ones.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/build.h"
#include "support/csv_table.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using norv_test::Call;
using norv_test::CsvTable;
using norv_test::Outcome;
using norv_test::read_file;

using Convergence = norv_test::InTempDir;

// Data from norv-simulate (its parm.dat with the settings given) in dir.
void simulate(const fs::path& dir, const std::string& args) {
  const Outcome o = norv_test::run_simulate(dir, args);
  ASSERT_TRUE(o.exited && o.status == 0) << o.err;
}

Outcome norv(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--seed", "1", "--threads", "3"});
  return norv_test::run_program(NORV_BINARY, args, dir);
}

double number(const CsvTable& t, const std::string& column) {
  return std::stod(t.field(0, column));
}

// The log's records without the clock's times.
std::vector<std::string> timeless(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& line : norv_test::lines_of(log))
    if (line.rfind(" Time ", 0) != 0) out.push_back(line);
  return out;
}

using norv_test::rows_without_seconds;

// 3000 observations in groups of four, three variables, 50 draws, one DFP search: the search
// of data set 1 stops about 5 log-likelihood units short of the maximum, by its relative
// rule. Measured (seed 1, three threads, release build):
//   run                      log-likelihood    predicted further gain
//   one search, --literal    -4621.291232      4.5
//   one search (default)     -4616.590563      3.4e-06 (2 Newton steps gained 4.7)
//   8 searches, --literal    -4616.590579      1.9e-05
TEST_F(Convergence, SearchesThatStopEarlyAreTakenOnToTheMaximum) {
  if (norv_test::kSanitized) {
    GTEST_SKIP() << "estimates 3000 observations eleven times over; it runs in the optimised build";
  }
  const std::string data = "--seed 1 --nobs 3000 --fixed-group 4 --nvar 3 --nsim 50";
  const fs::path def = subdir("default"), lit = subdir("literal"), longer = subdir("long");
  simulate(def, data + " --searches 1");
  simulate(lit, data + " --searches 1");
  simulate(longer, data + " --searches 8");
  const Outcome d = norv(def, {});
  const Outcome l = norv(lit, {"--literal"});
  const Outcome g = norv(longer, {"--literal"});
  ASSERT_TRUE(d.status == 0 && l.status == 0 && g.status == 0) << d.err << l.err << g.err;
  const CsvTable td = norv_test::read_csv(def / "results.dat.csv");
  const CsvTable tl = norv_test::read_csv(lit / "results.dat.csv");
  const CsvTable tg = norv_test::read_csv(longer / "results.dat.csv");

  // The specified search stopped early; the default run went on to the maximum.
  EXPECT_GT(number(tl, "predicted_gain"), 1.0);
  EXPECT_LT(number(td, "predicted_gain"), 1e-3);
  EXPECT_GE(number(td, "loglik"), number(tg, "loglik") - 1e-4)
      << "default " << td.field(0, "loglik") << ", 8 searches " << tg.field(0, "loglik");
  EXPECT_GT(number(td, "loglik"), number(tl, "loglik") + 1.0);
  EXPECT_EQ(td.field(0, "converged"), "1");
  EXPECT_NE(td.field(0, "reason").find("; then 2 Newton steps to the maximum (gained "),
            std::string::npos)
      << td.field(0, "reason");
  EXPECT_EQ(norv_test::lines_starting(d.err,
                                      "WARNING: the searches ended about 5 log-likelihood units "
                                      "short of the maximum; 2 Newton steps from their best point "
                                      "gained ")
                .size(),
            1u)
      << d.err;
  EXPECT_EQ(norv_test::lines_starting(l.err,
                                      "WARNING: the searches ended about 5 log-likelihood "
                                      "units short of the maximum; --literal keeps their "
                                      "estimate")
                .size(),
            1u)
      << l.err;
  EXPECT_EQ(d.err.find("use more searches"), std::string::npos);

  // The default run's log is the literal one's up to the searches' end, then the steps'
  // records start at the literal estimate.
  const std::vector<std::string> logd = timeless(read_file(def / "norv.log"));
  const std::vector<std::string> logl = timeless(read_file(lit / "norv.log"));
  std::size_t first = 0;
  while (first < logd.size() && logd[first].rfind(" Newton steps from", 0) != 0) ++first;
  ASSERT_LT(first, logd.size());
  ASSERT_LT(first, logl.size());
  for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(logd[i], logl[i]) << "record " << i + 1;
  const auto from = norv_test::values_after(logd[first],
                                            " Newton steps from the searches' best point: "
                                            "loglikelihood ");
  ASSERT_FALSE(from.empty());
  EXPECT_NEAR(from[0][0], number(tl, "loglik"), 1e-9 * std::fabs(from[0][0]));
  EXPECT_EQ(read_file(lit / "norv.log").find("Newton"), std::string::npos);
}

// One search of 400 groups of three that the search converges on (data set 1), and one
// it leaves 0.4 short of the maximum (data set 2), which two Newton steps reach.
const char* const kSmall =
    "--nobs 400 --fixed-group 3 --nvar 2 --numagg 0 --nsim 20 --searches 1 --seed ";

TEST_F(Convergence, AnEstimateTheSearchesConvergedOnIsLeftAsItWas) {
  const fs::path def = subdir("default"), lit = subdir("literal");
  simulate(def, std::string(kSmall) + "1");
  simulate(lit, std::string(kSmall) + "1");
  ASSERT_EQ(norv(def, {}).status, 0);
  ASSERT_EQ(norv(lit, {"--literal"}).status, 0);
  EXPECT_EQ(read_file(def / "results.dat"), read_file(lit / "results.dat"));
  EXPECT_EQ(timeless(read_file(def / "norv.log")), timeless(read_file(lit / "norv.log")));
  EXPECT_EQ(rows_without_seconds(def / "results.dat.csv"),
            rows_without_seconds(lit / "results.dat.csv"));
  EXPECT_EQ(read_file(def / "norv.log").find("Newton"), std::string::npos);
}

// ---- gamma at its limit, and the test of no peer effect ----

// Data without a peer effect (gamma 0): the estimate of data set 1 lies beyond gamma's limit,
// that of data set 6 inside it, far enough for the test to reject.
const char* const kNoPeerEffect =
    "--nobs 1000 --fixed-group 3 --nvar 2 --numagg 0 --gamma 0 --nsim 30 --seed ";

TEST_F(Convergence, GammaAtItsLimitHasNoStandardErrorAndTheTestStatisticIsZero) {
  simulate(dir(), std::string(kNoPeerEffect) + "1");
  const Outcome o = norv(dir(), {"--lr-test", "gamma"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto gamma = norv_test::lines_starting(o.out, "gamma ");
  ASSERT_EQ(gamma.size(), 1u) << o.out;
  EXPECT_TRUE(gamma[0].ends_with(" at its lower limit 0.001 (the likelihood is flat below it)"))
      << gamma[0];
  EXPECT_EQ(norv_test::count_numbers(gamma[0].substr(5)), 1) << "the estimate alone";
  EXPECT_NE(o.out.find("\nStandard errors of the other parameters with gamma held at its limit "
                       "0.001\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Likelihood-ratio test of no peer effect (gamma held at its limit 0.001): "
                       "2(l_hat - l_0) = 0, p-value 1 from 1/2 chi2(0) + 1/2 chi2(1)\n"),
            std::string::npos)
      << o.out;
  const CsvTable t = norv_test::read_csv(dir() / "results.dat.csv");
  EXPECT_LE(number(t, "gamma"), 0.001 + 0x1p-13);
  for (const char* empty : {"gamma_se", "gamma_se_robust", "gamma_se_sim", "gamma_se_total"})
    EXPECT_EQ(t.field(0, empty), "") << empty;
  EXPECT_EQ(t.field(0, "gamma_limit"), "at_lower");
  for (const char* full : {"rho_x_se", "rho_x_se_robust", "constant_se", "x1_se", "x2_se"})
    EXPECT_NE(t.field(0, full), "") << full;
  EXPECT_EQ(t.field(0, "rho_x_limit"), "");
  EXPECT_EQ(t.field(0, "lr_test"), "gamma");
  EXPECT_EQ(number(t, "lr_statistic"), 0.0);
  EXPECT_EQ(number(t, "lr_pvalue"), 1.0);
  EXPECT_NEAR(number(t, "lr_loglik_restricted"), number(t, "loglik"), 0.02);
}

TEST_F(Convergence, TheTestOfNoPeerEffectFromBothMaxima) {
  simulate(dir(), std::string(kNoPeerEffect) + "6");
  const Outcome o = norv(dir(), {"--lr-test", "gamma"});
  ASSERT_EQ(o.status, 0) << o.err;
  const CsvTable t = norv_test::read_csv(dir() / "results.dat.csv");
  const double stat = number(t, "lr_statistic");
  EXPECT_DOUBLE_EQ(stat, 2.0 * (number(t, "loglik") - number(t, "lr_loglik_restricted")));
  EXPECT_GT(stat, 2.705543454095404);  // rejected at 5%
  EXPECT_DOUBLE_EQ(number(t, "lr_pvalue"), 0.5 * std::erfc(std::sqrt(stat / 2.0)));
  EXPECT_EQ(t.field(0, "gamma_limit"), "");
  EXPECT_NE(t.field(0, "gamma_se_robust"), "");
  // The restricted estimate ran first with gamma held at 0.001, then the estimate itself:
  // the same row as a run without the test.
  const fs::path plain = subdir("plain");
  simulate(plain, std::string(kNoPeerEffect) + "6");
  ASSERT_EQ(norv(plain, {}).status, 0);
  EXPECT_EQ(read_file(plain / "results.dat"), read_file(dir() / "results.dat"));
  const std::string log = read_file(dir() / "norv.log");
  EXPECT_NE(log.find(" Likelihood-ratio test: estimating with gamma=   0.1000000000000000E-02"),
            std::string::npos);
}

// ---- options that do not fit the analysis ----

struct MisfitCase {
  const char* name;
  std::vector<std::string> options;
  void (*change)(norv_test::Parm&);
  const char* message;
};

class OptionMisfit : public norv_test::InTempDir,
                     public ::testing::WithParamInterface<MisfitCase> {};

// Stopped with status 1 before any estimation, the message on standard error and in the log.
TEST_P(OptionMisfit, StopsBeforeEstimating) {
  const MisfitCase& c = GetParam();
  norv_test::TinyRun s;
  s.parm.simulator = "G";
  s.parm.nobs = "30";
  c.change(s.parm);
  norv_test::write_inputs(dir(), s);
  const Outcome o = norv(dir(), c.options);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, norv_test::stop_text(c.message)) << o.err;
  EXPECT_NE(read_file(dir() / "norv.log").find(c.message), std::string::npos);
  EXPECT_EQ(norv_test::count_lines_starting(read_file(dir() / "norv.log"), "        "), 0)
      << "no evaluation";
  EXPECT_FALSE(fs::exists(dir() / "results.out"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionMisfit,
    ::testing::Values(
        MisfitCase{"lr_test_gamma_fixed",
                   {"--lr-test", "gamma"},
                   [](norv_test::Parm& p) {
                     p.fix_gamma = "T";
                     p.fixed_gamma = "0.5";
                   },
                   "Error: --lr-test gamma needs gamma estimated (fix_gamma F in parm.dat)"},
        MisfitCase{"lr_test_interval",
                   {"--lr-test", "gamma"},
                   [](norv_test::Parm& p) { p.rho_type = "I"; },
                   "Error: --lr-test needs a point estimate (equilibrium_type L, H or R, rho_type "
                   "X, E or F, bootstrap F); parm.dat sets up another analysis"},
        MisfitCase{"draws_noise_bootstrap",
                   {"--simulation-error", "4"},
                   [](norv_test::Parm& p) {
                     p.bootstrap = "T";
                     p.load_draws = "F";  // nor the bootstrap sample
                   },
                   "Error: --simulation-error needs a point estimate (equilibrium_type L, H or "
                   "R, rho_type X, E or F, bootstrap F); parm.dat sets up a bootstrap series"},
        MisfitCase{"draws_noise_hybrid",
                   {"--simulation-error"},
                   [](norv_test::Parm& p) { p.simulator = "H"; },
                   "Error: --simulation-error needs the GHK simulator (the hybrid has no "
                   "standard errors of its own: its bootstrap draws new draws for every "
                   "replication)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- killed and resumed ----

// Kills a run with these options just before each of the calls (1-based), resumes it with
// `norv --resume` and nothing else (the interrupted run keeps its options), and expects the
// results file and the table of the uninterrupted run in ref. Every kill must find a
// checkpoint to resume.
void expect_resumed_runs_end_as(const fs::path& ref, const fs::path& dir,
                                const std::string& simulate_args,
                                const std::vector<std::string>& options,
                                const std::vector<std::size_t>& kills,
                                const std::vector<Call>& calls) {
  for (std::size_t at : kills) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    simulate(dir, simulate_args);
    std::vector<std::string> args{"--seed", "1", "--threads", "2"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome killed = norv_test::run_program(
        NORV_BINARY, args, dir,
        {.env = norv_test::faults({"NORV_FAULT_KILL_AT=" + std::to_string(at)})});
    ASSERT_EQ(killed.signal, SIGKILL) << "call " << at;
    fs::remove(dir / "check.lock");
    const std::string where =
        "killed before call " + std::to_string(at) + " (" + calls[at - 1].text() + ")";
    ASSERT_TRUE(fs::exists(dir / "check.dat")) << where;
    const Outcome resumed = norv_test::run_program(NORV_BINARY, {"--resume"}, dir);
    ASSERT_EQ(resumed.status, 0) << where << ": " << resumed.err;
    EXPECT_EQ(read_file(dir / "results.dat"), read_file(ref / "results.dat")) << where;
    EXPECT_EQ(rows_without_seconds(dir / "results.dat.csv"),
              rows_without_seconds(ref / "results.dat.csv"))
        << where;
    EXPECT_FALSE(fs::exists(dir / "check.dat")) << where;
  }
}

// The reference run, traced; its calls.
std::vector<Call> traced_reference(const fs::path& ref, const std::string& simulate_args,
                                   const std::vector<std::string>& options) {
  simulate(ref, simulate_args);
  std::vector<std::string> args{"--seed", "1", "--threads", "2"};
  args.insert(args.end(), options.begin(), options.end());
  const Outcome o = norv_test::run_program(
      NORV_BINARY, args, ref,
      {.env = norv_test::faults({"NORV_FAULT_TRACE=" + (ref / "trace").string()})});
  EXPECT_EQ(o.status, 0) << o.err;
  return norv_test::read_trace(ref / "trace");
}

// Each call from the last search's last checkpoint to the results row: inside the polish's
// checkpoints, between them, and just after.
TEST_F(Convergence, APolishKilledAnywhereAndResumedEndsAsTheUninterruptedOne) {
  const std::string data = std::string(kSmall) + "2";
  const fs::path ref = subdir("reference");
  const std::vector<Call> calls = traced_reference(ref, data, {});
  ASSERT_NE(read_file(ref / "norv.log").find(" Newton steps:  2 to the maximum"),
            std::string::npos);
  std::size_t row = 0;
  while (row < calls.size() && !calls[row].is("write", "results.dat")) ++row;
  ASSERT_LT(row, calls.size());
  // Back over the polish's two checkpoints to the last search's last one.
  std::size_t from = row;
  for (int seen = 0; from > 0 && seen < 3; --from)
    if (calls[from - 1].is("create", "check.dat.tmp")) ++seen;
  std::vector<std::size_t> kills;
  for (std::size_t at = from + 1; at <= row + 1; ++at) kills.push_back(at);
  expect_resumed_runs_end_as(ref, subdir("killed"), data, {}, kills, calls);
}

// Kills spread over a run with the likelihood-ratio test and the draws' noise: in the
// restricted estimate, at the checkpoint between it and the estimate, in the estimate and
// in the draw sets.
TEST_F(Convergence, ATestRunKilledAnywhereAndResumedEndsAsTheUninterruptedOne) {
  const std::string data = std::string(kSmall) + "2";
  const std::vector<std::string> options{"--lr-test", "gamma", "--simulation-error", "3"};
  const fs::path ref = subdir("reference");
  const std::vector<Call> calls = traced_reference(ref, data, options);
  const CsvTable t = norv_test::read_csv(ref / "results.dat.csv");
  ASSERT_FALSE(t.field(0, "lr_statistic").empty());
  ASSERT_FALSE(t.field(0, "gamma_se_sim").empty());
  std::vector<std::size_t> kills;
  const std::size_t n = calls.size();
  for (std::size_t k = 1; k <= 9; ++k) kills.push_back(k * n / 10);
  // The checkpoint that ends the restricted estimate follows one checkpoint per iteration
  // and per Newton step of it: kills at its three calls and the one after.
  const std::string log = read_file(ref / "norv.log");
  const std::string before = log.substr(0, log.find("Likelihood-ratio test: loglikelihood with"));
  const int saves = norv_test::count_lines_starting(before, " Iteration:") +
                    norv_test::count_lines_starting(before, " Newton step:");
  int seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!calls[i].is("create", "check.dat.tmp") || ++seen != saves + 1) continue;
    for (std::size_t k = i + 1; k <= i + 4 && k <= n; ++k) kills.push_back(k);
  }
  ASSERT_EQ(kills.size(), 13u);
  expect_resumed_runs_end_as(ref, subdir("killed"), data, options, kills, calls);
}

}  // namespace
