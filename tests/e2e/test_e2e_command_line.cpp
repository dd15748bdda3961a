// The command line, the progress on standard error, the seed and the table beside the
// results file, with the real program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/csv_table.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using norv_test::faults;
using norv_test::lines_starting;
using norv_test::Outcome;
using norv_test::read_file;
using norv_test::TinyRun;

using CommandLine = norv_test::InTempDir;

// Runs the program in dir with these arguments and no added environment. A failed run comes back
// as an ordinary Outcome, so the caller checks status before it looks at any files.
Outcome norv(const fs::path& dir, const std::vector<std::string>& args) {
  return norv_test::run_program(NORV_BINARY, args, dir);
}

// A point estimate by GHK with two DFP searches on loaded draws: quick and deterministic.
TinyRun ghk(int searches = 2) {
  TinyRun s;
  s.parm.simulator = "G";
  s.parm.nobs = "60";
  // The count must stay above zero for DFP searches: the cases below use "0" to select annealing,
  // which also needs a parmsa.dat.
  s.parm.nrestarts = std::to_string(searches);
  return s;
}

// One command line and how it must end. The status selects the text that is compared: 0 looks at
// stdout_start, 2 at stderr_start, and the other one is ignored.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* stdout_start;           // for 0: the start of standard output
  const char* stderr_start;           // for 2: the start of the message
  // The default lets a case without environment settings stop after stderr_start.
  std::vector<std::string> env = {};  // NAME=value added to the environment
};

class Usage : public norv_test::InTempDir, public ::testing::WithParamInterface<UsageCase> {};

// Takes a snapshot of a directory that is ready to run, runs the program there with the case's
// options and compares the snapshot again. A program that started the estimation, or opened its
// log before it had checked its options, would change the directory and fail here.
TEST_P(Usage, TouchesNoFile) {
  const UsageCase& c = GetParam();
  // A directory with a run ready to go (and an old log): nothing may change in it.
  const fs::path work = subdir("work");
  norv_test::write_inputs(work, ghk());
  norv_test::write_file(work / "norv.log", " an earlier run's log\r\n");
  const auto before = norv_test::snapshot(work);
  const fs::path out = subdir("out");
  // Both output files go to the sibling directory out, because a file created in work would itself
  // make the two snapshots differ.
  const Outcome o = norv_test::run_program(NORV_BINARY, c.args, work,
                                           {.env = c.env,
                                            .stdout_file = (out / "o.txt").string(),
                                            .stderr_file = (out / "e.txt").string()});
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, c.status);
  if (c.status == 0) {
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with"; the same text further on gives npos.
    EXPECT_EQ(o.out.rfind(c.stdout_start, 0), 0u) << o.out;
  }
  if (c.status == 2) {
    // The message has to be the first thing on standard error, so a progress banner printed ahead
    // of it would fail the case. The usage text may follow anywhere after it.
    EXPECT_EQ(o.err_with_progress.rfind(c.stderr_start, 0), 0u) << o.err_with_progress;
    EXPECT_NE(o.err_with_progress.find("Usage: norv [options]"), std::string::npos);
  }
  EXPECT_EQ(norv_test::snapshot(work), before);
}

// The expected texts are beginnings, so a case can stop before the end of a message, as
// threads_zero does. The cases with a variable pass no option, which leaves the variable as the
// sole reason for the refusal. The lambda turns the case name into the test's name, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, Usage,
    ::testing::Values(
        UsageCase{"help", {"--help"}, 0, "Usage: norv [options]", ""},
        UsageCase{"short_help", {"-h"}, 0, "Usage: norv [options]", ""},
        UsageCase{"version", {"--version"}, 0, "NORV 1.1", ""},
        UsageCase{"unknown", {"--bogus"}, 2, "", "norv: unknown option '--bogus'"},
        UsageCase{"argument", {"parm.dat"}, 2, "", "norv: unknown option 'parm.dat'"},
        UsageCase{"seed_not_a_number",
                  {"--seed", "x1"},
                  2,
                  "",
                  "norv: --seed needs a whole number from 0 to 9007199254740991, not 'x1'"},
        UsageCase{
            "threads_zero", {"--threads", "0"}, 2, "", "norv: --threads needs a whole number"},
        UsageCase{"missing_value", {"--seed"}, 2, "", "norv: --seed needs a value"},
        UsageCase{"threads_variable",
                  {},
                  2,
                  "",
                  "norv: NORV_THREADS needs a whole number from 1 to 1024, not 'two'",
                  {"NORV_THREADS=two"}},
        UsageCase{"kernels_variable",
                  {},
                  2,
                  "",
                  "norv: NORV_KERNELS needs 4 or 8, not '16'",
                  {"NORV_KERNELS=16"}},
        UsageCase{"seed_variable",
                  {},
                  2,
                  "",
                  "norv: NORV_SEED needs a whole number from 0 to 9007199254740991, not '-1'",
                  {"NORV_SEED=-1"}},
        UsageCase{"fresh_and_resume",
                  {"--fresh", "--resume"},
                  2,
                  "",
                  "norv: --fresh and --resume exclude each other"},
        UsageCase{"lr_test_of_another_parameter",
                  {"--lr-test", "rho_x"},
                  2,
                  "",
                  "norv: --lr-test tests gamma (--lr-test gamma), not 'rho_x'"},
        UsageCase{
            "lr_test_without_parameter", {"--lr-test"}, 2, "", "norv: --lr-test needs a value"},
        UsageCase{"one_draw_set",
                  {"--simulation-error", "1"},
                  2,
                  "",
                  "norv: --simulation-error needs a whole number from 2 to 1000, not '1'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLine, WorksInTheDirectoryGivenWithMinusC) {
  const fs::path work = subdir("elsewhere");
  norv_test::write_inputs(work, ghk());
  // The program is started in dir() while the inputs are in work, so it can find parm.dat and put
  // results.out in the right place only by following -C.
  const Outcome o = norv(dir(), {"-C", work.string(), "--seed", "5"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(norv_test::read_rows(work / "results.out").size(), 1u);
  EXPECT_FALSE(fs::exists(dir() / "results.out"));
  // The directory nowhere is not created, so changing to it fails. That counts as a usage error
  // with status 2, unlike a --resume without a checkpoint, which ends with status 1.
  const Outcome missing = norv(dir(), {"-C", (dir() / "nowhere").string()});
  EXPECT_EQ(missing.status, 2);  // a command line that cannot be run
  EXPECT_EQ(missing.err, "norv: -C " + (dir() / "nowhere").string() +
                             ": cannot work in this directory: No such file or directory (see "
                             "norv --help)\n");
}

TEST_F(CommandLine, TheSameSeedGivesTheSameRunAndTheBannerSaysIt) {
  // Draws generated by the program (a Halton shift from the stream): the seed decides them.
  TinyRun s = ghk();
  s.parm.load_draws = "F";
  // Filled in the order a, b, c: entries 0 and 1 are the two runs with the same seed, entry 2 is
  // the run without one. The comparisons after the loop rely on this order.
  std::vector<std::string> results, draws;
  for (const std::string name : {"a", "b", "c"}) {
    const fs::path d = subdir(name);
    norv_test::write_inputs(d, s);
    const Outcome o = name == "c" ? norv(d, {}) : norv(d, {"--seed", "424242"});
    ASSERT_EQ(o.status, 0) << o.err;
    results.push_back(read_file(d / "results.out"));
    draws.push_back(read_file(d / "draws.dat"));
    // The banner is the first line of standard error. Without a line end, find gives npos and
    // substr takes the whole text, so the checks below still have something to search.
    const std::string banner = o.err_with_progress.substr(0, o.err_with_progress.find('\n'));
    if (name == "c") {
      EXPECT_NE(banner.find(" (from the clock; give --seed "), std::string::npos) << banner;
    } else {
      EXPECT_NE(banner.find(", seed 424242"), std::string::npos) << banner;
      EXPECT_EQ(banner.find("from the clock"), std::string::npos) << banner;
    }
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(draws[0], draws[1]);
  // The equalities above would also hold for a program that ignored its seed; a different set of
  // draws from the clock's seed rules that out.
  EXPECT_NE(draws[0], draws[2]);
  // NORV_SEED does what --seed does.
  const fs::path e = subdir("env");
  norv_test::write_inputs(e, s);
  // No --seed is passed here, so matching the draws of run a depends on the variable being read.
  ASSERT_EQ(norv_test::run_norv(e, {.env = {"NORV_SEED=424242"}}).status, 0);
  EXPECT_EQ(read_file(e / "draws.dat"), draws[0]);
}

// The order matters: --resume is tried while the directory has no check.dat, and the fake
// checkpoint is written afterwards for --fresh.
TEST_F(CommandLine, FreshRemovesACheckpointAndResumeNeedsOne) {
  norv_test::write_inputs(dir(), ghk());
  const Outcome none = norv(dir(), {"--resume"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            norv_test::stop_text(
                "Error: --resume: there is no interrupted run (check.dat) in this directory"));
  // The refusal has to come before the log is opened, so a mistaken --resume leaves no norv.log
  // behind.
  EXPECT_FALSE(fs::exists(dir() / "norv.log"));
  // A checkpoint that is not one: --fresh removes it and starts anew from parm.dat.
  norv_test::write_file(dir() / "check.dat", "not a checkpoint");
  const Outcome fresh = norv(dir(), {"--fresh", "--seed", "1"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_NE(fresh.err_with_progress.find("Removing the interrupted run's checkpoint check.dat"),
            std::string::npos);
  // Exactly one row also shows that the refused --resume wrote no result before this run.
  EXPECT_EQ(norv_test::read_rows(dir() / "results.out").size(), 1u);
}

// ---- progress, through a pipe ----

// Standard error of a run whose standard error is a pipe.
std::string progress_through_a_pipe(const fs::path& d, const std::string& args) {
  // The order of the redirections matters: 2>&1 first points standard error at the pipe, then
  // >/dev/null discards standard output alone. The other way round both would be discarded and the
  // text would be empty. The directory and the program are quoted, while args is left for the
  // shell to split into words.
  const std::string cmd =
      "cd '" + d.string() + "' && '" NORV_BINARY "' " + args + " 2>&1 >/dev/null </dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string text;
  // If the pipe cannot be opened the text is empty, and the callers fail on the lines they expect
  // to find in it.
  if (p == nullptr) return text;
  char buf[4096];
  // Reads until fread returns 0, which happens once the writing end is closed. Emptying the pipe
  // before pclose waits keeps the program from blocking on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  ::pclose(p);
  return text;
}

// One run's settings, as the text that goes into parm.dat, with its options and the line
// beginnings its progress must contain. An nrestarts of "0" makes the test write a parmsa.dat too.
struct ProgressCase {
  const char* name;
  const char* nrestarts;
  const char* equilibrium;
  const char* bootstrap;
  const char* args;
  std::vector<std::string> prefixes;  // each present at least once
};

class Progress : public norv_test::InTempDir, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, OneLinePerEventInPlainLines) {
  const ProgressCase& c = GetParam();
  TinyRun s = ghk();
  s.parm.nrestarts = c.nrestarts;
  s.parm.equilibrium = c.equilibrium;
  s.parm.bootstrap = c.bootstrap;
  if (std::string(c.bootstrap) == "T") s.parm.load_draws = "F";  // resample and draw anew
  // Rule L keeps GHK from ghk(); the other rules get the hybrid here. Under rule R, for one, GHK
  // makes the program warn and switch simulators, as the test of corrected settings shows.
  if (std::string(c.equilibrium) != "L") s.parm.simulator = "H";
  norv_test::write_inputs(dir(), s);
  if (std::string(c.nrestarts) == "0")
    norv_test::write_file(dir() / "parmsa.dat",
                          "sa\r\nns\r\n2\r\nnt\r\n2\r\nt\r\n1.0\r\n"
                          "rt\r\n0.5\r\neps\r\n0.1\r\n");
  const std::string err = progress_through_a_pipe(dir(), c.args);
  // Also catches an empty text from a pipe that failed to open, before the checks below run.
  ASSERT_EQ(err.rfind("NORV 1.1 in ", 0), 0u) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << "no in-place lines into a pipe";
  // Asks for at least one line per beginning, not for a number or an order, so the test does not
  // depend on how many iterations a search takes.
  for (const std::string& prefix : c.prefixes)
    EXPECT_FALSE(lines_starting(err, prefix).empty()) << prefix << " in:\n" << err;
}

// The totals in the expected lines follow from the settings: nrestarts "2" gives "search 1/2" and
// "search 2/2", and --runs 3 gives "replication 1/3" up to "replication 3/3". Looking for the last
// step as well as the first shows that the run got to its end.
INSTANTIATE_TEST_SUITE_P(
    Events, Progress,
    ::testing::Values(
        ProgressCase{"dfp",
                     "2",
                     "L",
                     "F",
                     "--seed 3",
                     {"search 1/2  iteration 1  log-likelihood ", "search 2/2  iteration ",
                      "search 1/2 ended after ", "search 2/2 ended after "}},
        ProgressCase{"annealing",
                     "0",
                     "L",
                     "F",
                     "--seed 3",
                     {"annealing stage 1 of at most ", "annealing stage 2 of at most "}},
        ProgressCase{"bounds",
                     "1",
                     "M",
                     "F",
                     "--seed 3",
                     {"bounds step 1/6: maximum of the lower bound ", "bounds step 6/6: gamma "}},
        ProgressCase{"bootstrap",
                     "1",
                     "L",
                     "T",
                     "--seed 3 --runs 3",
                     {"replication 1/3, mean time ", "replication 3/3, mean time "}}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings the program corrects are told on standard error once, not once per run of a
// bootstrap series, while each run's log has them in the echo.
TEST_F(CommandLine, CorrectedSettingsAreToldOnceOnStandardError) {
  // The two corrections build on each other: Q is replaced by the default, GHK, and rule R then
  // forces GHK over to the hybrid. One setting file thus brings out both warnings.
  TinyRun s = ghk(1);
  s.parm.simulator = "Q";    // not a simulator: the default is chosen
  s.parm.equilibrium = "R";  // no GHK for the random rule: switched to the hybrid
  s.parm.bootstrap = "T";
  s.parm.load_draws = "F";
  norv_test::write_inputs(dir(), s);
  const std::string err = progress_through_a_pipe(dir(), "--seed 5 --runs 2");
  for (const char* warning :
       {"WARNING: Program does not recognize option chosen for simulator_type: Q; ",
        "WARNING: Chosen simulator type (GHK) not yet available for this selection rule; "}) {
    // With two runs in the series, a warning repeated per run would give 2 lines here.
    EXPECT_EQ(lines_starting(err, warning).size(), 1u) << warning << " in:\n" << err;
  }
  // Without this check a series that stopped after its first run would also show each warning
  // once.
  EXPECT_EQ(lines_starting(err, "replication 2/2").size(), 1u) << err;
  const std::string log = read_file(dir() / "norv.log");
  EXPECT_NE(log.find("WARNING: Program does not recognize option chosen for simulator_type:"),
            std::string::npos);
  EXPECT_NE(log.find("Simulator type switched to GHK/CFS hybrid simulator"), std::string::npos);
}

// ---- a seeded run, killed and resumed, ends as the uninterrupted one ----

struct KillCase {
  const char* name;
  const char* nrestarts;  // 0: annealing
  const char* nobs;
};

class SeededKill : public norv_test::InTempDir, public ::testing::WithParamInterface<KillCase> {};

// A traced reference run numbers its file-changing calls. The same inputs and seed repeat that
// sequence, so a number taken from the trace marks the same place in a later run, which is killed
// there, resumed and compared with the reference's results file.
TEST_P(SeededKill, ResumedRunEndsBitIdentical) {
  const KillCase& k = GetParam();
  TinyRun s = ghk();
  s.parm.nrestarts = k.nrestarts;
  s.parm.nobs = k.nobs;
  s.parm.load_draws = "F";  // the draws come from the seeded stream too
  // Gives the reference and the killed runs the same files; different inputs would shift the call
  // numbers and make the trace useless for placing a kill.
  auto inputs = [&](const fs::path& d) {
    norv_test::write_inputs(d, s);
    if (std::string(k.nrestarts) == "0")
      norv_test::write_file(d / "parmsa.dat",
                            "sa\r\nns\r\n3\r\nnt\r\n3\r\nt\r\n2.0\r\n"
                            "rt\r\n0.5\r\neps\r\n0.01\r\n");
  };
  const std::vector<std::string> seed{"--seed", "77"};
  const fs::path ref = subdir("reference");
  inputs(ref);
  ASSERT_EQ(
      norv_test::run_program(NORV_BINARY, seed, ref,
                             {.env = faults({"NORV_FAULT_TRACE=" + (ref / "trace").string()})})
          .status,
      0);
  const std::string expected = read_file(ref / "results.out");
  const std::vector<norv_test::Call> calls = norv_test::read_trace(ref / "trace");
  // The checkpoint is written under a temporary name and then renamed, so the first rename of
  // check.dat.tmp is the moment a complete check.dat first exists. Numbers start at 1, and 0 means
  // that no such call was found.
  const std::size_t first_save = norv_test::call_number(calls, "rename", "check.dat.tmp");
  ASSERT_GT(first_save, 0u);
  // Makes span at least 9, so the four quarters have calls to choose from and span - 1 below
  // cannot wrap around.
  ASSERT_GT(calls.size(), first_save + 8) << "too short a run to interrupt";

  // Four kills, one in each quarter of the run's file-changing calls after its first
  // checkpoint, at a place in it that a fixed generator draws: each leaves a checkpoint
  // somewhere else in the run; the resumed run must end on the same bits.
  std::mt19937 gen(20261218u);
  const std::size_t span = calls.size() - first_save;
  std::string kills;
  for (std::size_t quarter = 0; quarter < 4; ++quarter) {
    // Dividing by 2^32 puts the draw in [0, 1), so where falls in [0, 0.25) for quarter 0 and in
    // [0.75, 1) for quarter 3.
    const double where = (static_cast<double>(quarter) + static_cast<double>(gen()) / 0x1p32) / 4.0;
    // The result runs from first_save + 1 to calls.size() - 1. With 100 calls and the first
    // checkpoint at 20, span is 80; a where of 0.5 gives 39.5, cut to 39, and at is 60. The kill
    // comes before the call it names, so the + 1 is what lets the first checkpoint's rename
    // complete.
    const std::size_t at = first_save + 1 + static_cast<std::size_t>(where * (span - 1));
    // Call numbers start at 1 and the vector at 0, hence at - 1.
    const std::string when = "killed before call " + std::to_string(at) + " of " +
                             std::to_string(calls.size()) + " (" + calls[at - 1].text() + ")";
    const fs::path d = subdir("kill" + std::to_string(quarter + 1));
    inputs(d);
    const Outcome killed = norv_test::run_program(
        NORV_BINARY, seed, d, {.env = faults({"NORV_FAULT_KILL_AT=" + std::to_string(at)})});
    // Confirms that the kill took place; a run that got through to its end would make the resume
    // below meaningless.
    ASSERT_EQ(killed.signal, SIGKILL) << when;
    ASSERT_TRUE(fs::exists(d / "check.dat")) << when;
    // --resume is essential: without it, a program that overlooked the checkpoint could start
    // again with the same seed, reach the same results and pass. With it, a run that has no
    // checkpoint is refused.
    const Outcome o = norv(d, {"--seed", "77", "--resume"});
    ASSERT_EQ(o.status, 0) << when << ": " << o.err;
    EXPECT_EQ(read_file(d / "results.out"), expected) << when;
    kills += " " + std::to_string(at);
  }
  // Reached only when the four resumed runs have passed the ASSERT checks, since a failed one
  // leaves the test at once.
  std::printf("%s: killed before calls%s of %zu (the first checkpoint at %zu), each resumed\n",
              k.name, kills.c_str(), calls.size(), first_save);
}

INSTANTIATE_TEST_SUITE_P(Optimisers, SeededKill,
                         ::testing::Values(KillCase{"dfp_restarts", "3", "200"},
                                           KillCase{"annealing", "0", "100"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the summary on standard output ----

// Each parameter's line shows the table's estimate and its robust standard error, z as their
// ratio and the 95% interval around the estimate; the heading states the run's settings
// and seed.
TEST_F(CommandLine, TheSummaryShowsTheTablesEstimatesAndStandardErrors) {
  norv_test::write_inputs(dir(), ghk(2));
  const Outcome o = norv(dir(), {"--seed", "4"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Estimate: 60 observations, ", 0), 0u) << o.out;
  EXPECT_NE(o.out.find(", seed 4\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\nStandard errors: robust (sandwich"), std::string::npos) << o.out;
  const norv_test::CsvTable t = norv_test::read_csv(dir() / "results.out.csv");
  ASSERT_EQ(t.rows.size(), 1u);
  // Formats as the summary does, to six significant digits, so that the comparisons below can be
  // made on text: 0.1234567 becomes 0.123457.
  auto g6 = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return std::string(buf);
  };
  for (const std::string name : {"rho_x", "gamma", "constant", "x1"}) {
    const double est = std::stod(t.field(0, name));
    const double se = std::stod(t.field(0, name + "_se_robust"));
    // The blank after the name keeps a longer name with the same beginning from matching.
    const auto lines = lines_starting(o.out, name + " ");
    ASSERT_EQ(lines.size(), 1u) << name << " in:\n" << o.out;
    std::istringstream in(lines[0]);
    // Extraction splits at blanks, so the interval's punctuation stays attached: lo holds "[" in
    // front and "," behind, hi ends in "]". The expected texts below include these marks.
    std::string shown_name, est_text, se_text, lo, hi;
    double z = 0;
    in >> shown_name >> est_text >> se_text >> z >> lo >> hi;
    EXPECT_EQ(est_text, g6(est)) << lines[0];
    EXPECT_EQ(se_text, g6(se)) << lines[0];
    // z is compared as a number with a margin of half a unit in its second decimal, because the
    // summary prints it rounded.
    EXPECT_NEAR(z, est / se, 0.005) << lines[0];
    // 1.959963984540054 is the 97.5% point of the standard normal distribution, which leaves 2.5%
    // on either side. An estimate of 0.5 with a standard error of 0.1 gives "0.695996]".
    EXPECT_EQ(hi, g6(est + 1.959963984540054 * se) + "]") << lines[0];
    // An interval that reaches past the parameter's lower limit stops there, and says so.
    if (t.field(0, name + "_limit") == "near_lower") {
      // substr(1) drops the bracket and stod stops at the comma. The shown end must lie above the
      // computed one, since clipping can only raise it.
      EXPECT_GT(std::stod(lo.substr(1)), est - 1.959963984540054 * se) << lines[0];
      EXPECT_TRUE(lines[0].ends_with("] clipped at the lower limit")) << lines[0];
    } else {
      EXPECT_EQ(lo, "[" + g6(est - 1.959963984540054 * se) + ",") << lines[0];
    }
  }
}

// ---- the table beside the results file ----

TEST_F(CommandLine, TheTableReadsBackWithPythonsCsvModuleOneRowPerResultsRow) {
  // Covers both kinds of row the script accepts in the mode column, point and bounds.
  for (const char* rule : {"L", "M"}) {
    const fs::path d = subdir(std::string("rule_") + rule);
    TinyRun s = ghk(1);
    s.parm.equilibrium = rule;
    if (std::string(rule) != "L") s.parm.simulator = "H";
    norv_test::write_inputs(d, s);
    ASSERT_EQ(norv(d, {"--seed", "9"}).status, 0);
    ASSERT_EQ(norv(d, {"--seed", "10"}).status, 0);  // a second execution appends
    // The number of rows is taken from results.out instead of being written here, so the check
    // holds however many rows a rule produces in its two executions.
    const std::size_t results_rows = norv_test::read_rows(d / "results.out").size();
    // A failed Python assert ends the script with a nonzero status, and its message reaches the
    // test through standard error. newline='' hands the line ends to the csv module unchanged.
    const std::string py =
        "import csv,sys\n"
        "rows=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
        "assert all(r['mode'] in ('point','bounds') for r in rows), rows\n"
        "assert all(r['seed'] in ('9','10') for r in rows)\n"
        "print(len(rows))\n";
    norv_test::write_file(d / "read.py", py);
    const Outcome o = norv_test::run_program("/usr/bin/python3", {"read.py", "results.out.csv"}, d);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(std::stoul(o.out), results_rows) << rule;
    // Python's reader accepts CRLF as well, so the line ends need this check of their own.
    const std::string table = read_file(d / "results.out.csv");
    EXPECT_EQ(table.find('\r'), std::string::npos) << "LF line ends";
  }
}

}  // namespace
