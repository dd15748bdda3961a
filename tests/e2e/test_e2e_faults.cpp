// What a run does when the file system fails it or it is killed at the worst moment, with
// faults injected into the real program (tests/support/faultfs.cpp, through LD_PRELOAD):
// a full disk stops the run with status 1 and loses nothing, a row is never cut short or
// written twice, and in every mode a kill at any file-changing call, or a disk that fills at
// any size, ends (once resumed) with exactly the rows of an uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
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
using norv_test::faults;
using norv_test::Outcome;
using norv_test::read_file;
using norv_test::rows_without_seconds;
using norv_test::TinyRun;

std::string err_of(const fs::path& dir) {
  return norv_test::strip_progress(read_file(dir / "stderr.txt"));
}

void expect_clean_end(const fs::path& dir) {
  for (const char* f : {"check.dat", "check.lock", "check.dat.tmp"})
    EXPECT_FALSE(fs::exists(dir / f)) << f;
}

// A point estimate by DFP on loaded draws: deterministic and quick.
TinyRun small(char equilibrium = 'L') {
  TinyRun s;
  s.parm.nobs = "60";
  s.parm.nsim = "5";
  s.parm.simulator = "G";
  s.parm.equilibrium = std::string(1, equilibrium);
  return s;
}

// ---- a full disk ----

struct FullCase {
  const char* name;
  const char* file;     // the file that runs out of space
  double share;         // of that file's size in an uninterrupted run
  const char* message;  // standard error of the stop
};

class FullDisk : public norv_test::InTempDir, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullDisk, StopsWithStatusOneLosesNothingAndResumes) {
  const FullCase& c = GetParam();
  const TinyRun s = small();
  const fs::path dir = subdir(std::string("full_") + c.name);
  norv_test::write_inputs(dir, s);
  // Seeded: the table's rows name the seed, which from the clock differs from run to run.
  const std::string seed = "NORV_SEED=7";
  ASSERT_TRUE(norv_test::run_norv(dir, {.env = {seed}}).status == 0) << err_of(dir);
  const std::string whole = read_file(dir / c.file);
  const std::string row = read_file(dir / "results.out");
  const std::vector<std::string> table = rows_without_seconds(dir / "results.out.csv");
  for (const char* f : {"results.out", "results.out.csv", "norv.log"}) fs::remove(dir / f);

  const auto budget = static_cast<long>(c.share * static_cast<double>(whole.size()));
  const Outcome o = norv_test::run_norv(
      dir, {.env = faults(
                {std::string("NORV_FAULT_FULL=") + c.file + ":" + std::to_string(budget), seed})});
  ASSERT_TRUE(o.exited) << "signal " << o.signal;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(err_of(dir), std::string("STOP: ") + c.message + "\n");
  // Nothing cut short: what the file holds ends with a whole record.
  const std::string left = read_file(dir / c.file);
  EXPECT_LE(left.size(), static_cast<std::size_t>(budget));
  if (!left.empty()) {
    EXPECT_EQ(left.back(), '\n');
  }
  // The same records as the uninterrupted run's, up to where the space ran out (the clock
  // times aside).
  const auto lines = norv_test::lines_with_offsets(left);
  const auto whole_lines = norv_test::lines_with_offsets(whole);
  ASSERT_LE(lines.size(), whole_lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find(" Time ") == 0) continue;
    EXPECT_EQ(lines[i].text, whole_lines[i].text) << "line " << i + 1;
  }
  ASSERT_TRUE(fs::exists(dir / "check.dat"));

  // Space freed: the user resumes and gets the row the uninterrupted run wrote, once.
  const Outcome again = norv_test::run_norv(dir, {.env = {seed}});
  ASSERT_TRUE(again.exited && again.status == 0) << err_of(dir);
  EXPECT_EQ(read_file(dir / "results.out"), row);
  EXPECT_EQ(rows_without_seconds(dir / "results.out.csv"), table);  // the header and the row, once
  EXPECT_NE(read_file(dir / "norv.log").find("Time restarted from checkpoint:"), std::string::npos);
  expect_clean_end(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FullDisk,
    ::testing::Values(
        FullCase{"results_row", "results.out", 0.0,
                 "Error: Unable to write results to file results.out: No space left on device"},
        FullCase{"results_row_in_part", "results.out", 0.5,
                 "Error: Unable to write results to file results.out: No space left on device"},
        FullCase{"table_row", "results.out.csv", 0.9,
                 "Error: Unable to write results to file results.out.csv: No space left on device"},
        FullCase{"log_while_estimating", "norv.log", 0.5,
                 "Error: Unable to write to log file norv.log: No space left on device"},
        FullCase{"log_estimate_records", "norv.log", 0.97,
                 "Error: Unable to write to log file norv.log: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test has a directory of its own, the current one while it runs.
using FaultEndToEnd = norv_test::InTempDir;

TEST_F(FaultEndToEnd, CheckpointThatCannotBeSavedIsReportedOnceAndTheRunGoesOn) {
  const TinyRun s = small();
  const fs::path dir = subdir("checkpoint_full");
  norv_test::write_inputs(dir, s);
  const Outcome o = norv_test::run_norv(dir, {.env = faults({"NORV_FAULT_FULL=check.dat.tmp:0"})});
  ASSERT_TRUE(o.exited && o.status == 0) << err_of(dir);
  EXPECT_EQ(err_of(dir), "WARNING: checkpoint not saved: No space left on device\n");
  EXPECT_EQ(norv_test::read_rows(dir / "results.out").size(), 1u);
  expect_clean_end(dir);
}

// No checkpoint ever fits, and the table cannot take its row after the results file took
// its own: the stop leaves neither (a fresh start, the next time, writes both once).
TEST_F(FaultEndToEnd, RowOfARunWithoutACheckpointIsWrittenOnceAfterAStop) {
  const TinyRun s = small();
  const fs::path dir = subdir("never_a_checkpoint");
  norv_test::write_inputs(dir, s);
  const Outcome o = norv_test::run_norv(
      dir, {.env = faults({"NORV_FAULT_FULL=check.dat.tmp:0,results.out.csv:0", "NORV_SEED=7"})});
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(err_of(dir),
            "WARNING: checkpoint not saved: No space left on device\n"
            "STOP: Error: Unable to write results to file results.out.csv: No space left on "
            "device\n");
  EXPECT_FALSE(fs::exists(dir / "check.dat"));
  EXPECT_EQ(read_file(dir / "results.out"), "");
  const Outcome again = norv_test::run_norv(dir, {.env = {"NORV_SEED=7"}});
  ASSERT_TRUE(again.exited && again.status == 0) << err_of(dir);
  EXPECT_EQ(norv_test::read_rows(dir / "results.out").size(), 1u);
  EXPECT_EQ(rows_without_seconds(dir / "results.out.csv").size(), 2u);  // the header and the row
}

TEST_F(FaultEndToEnd, ResultsFileThatCannotBeWrittenStopsBeforeTheEstimation) {
  const TinyRun s = small();
  const fs::path dir = subdir("results_directory");
  norv_test::write_inputs(dir, s);
  fs::create_directory(dir / "results.out");
  const Outcome o = norv_test::run_norv(dir);
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  const std::string message = "Error: Unable to write results to file results.out: Is a directory";
  EXPECT_EQ(err_of(dir), "STOP: " + message + "\n");
  const std::string log = read_file(dir / "norv.log");
  EXPECT_NE(log.find(message), std::string::npos);
  EXPECT_EQ(norv_test::count_lines_starting(log, "        "), 0) << "no evaluation was made";
  expect_clean_end(dir);
}

// ---- every mode: a kill at its file-changing calls, a disk that fills at any size ----

using norv_test::Call;

// A run of one mode on tiny data, as a user makes it: the settings, norv's options and the
// environment (a seed where the run draws: a bootstrap's resamples, generated draws).
struct ModeRun {
  const char* name;
  TinyRun settings;
  std::vector<std::string> args{};
  std::vector<std::string> env{};
  std::string parmsa{};  // the annealing's tuning, when it anneals
};

void PrintTo(const ModeRun& m, std::ostream* os) {
  *os << m.name;
}

Outcome run_mode(const fs::path& dir, const ModeRun& m, std::vector<std::string> env = {}) {
  env.insert(env.end(), m.env.begin(), m.env.end());
  env.push_back("NORV_THREADS=1");  // tiny data: threads would only cost time
  return norv_test::run_program(NORV_BINARY, m.args, dir, {.env = env});
}

// A fresh directory holding the run's inputs only.
void fresh_inputs(const fs::path& dir, const ModeRun& m) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  norv_test::write_inputs(dir, m.settings);
  if (!m.parmsa.empty()) norv_test::write_file(dir / "parmsa.dat", m.parmsa);
}

// What the files of the directory hold, as the fault library's disk counts them.
long long disk_used(const fs::path& dir) {
  long long used = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "stdout.txt" && name != "stderr.txt" && name != "trace")
      used += static_cast<long long>(e.file_size());
  }
  return used;
}

// What an uninterrupted run writes: the results file and the table's rows, its calls that
// change files, and how much its directory held before it and at most.
struct Reference {
  std::string results;
  std::vector<std::string> table;
  std::vector<Call> calls;
  long long start = 0, peak = 0;
};

Reference reference_run(const fs::path& dir, const ModeRun& m) {
  fresh_inputs(dir, m);
  Reference r;
  r.start = disk_used(dir);
  const Outcome o = run_mode(
      dir, m,
      faults({"NORV_FAULT_TRACE=" + (dir / "trace").string(), "NORV_FAULT_DISK=1000000000000",
              "NORV_FAULT_DISK_PEAK=" + (dir / "peak").string()}));
  EXPECT_TRUE(o.exited && o.status == 0) << m.name << ": " << err_of(dir);
  r.results = read_file(dir / "results.out");
  r.table = rows_without_seconds(dir / "results.out.csv");
  r.calls = norv_test::read_trace(dir / "trace");
  r.peak = std::stoll(read_file(dir / "peak"));
  fs::remove(dir / "peak");  // it was written into the directory after the peak was taken
  return r;
}

// The files a resumed (or completed) run must leave: the uninterrupted run's rows, once.
void expect_rows_of(const fs::path& dir, const Reference& ref, const std::string& when) {
  EXPECT_EQ(read_file(dir / "results.out"), ref.results) << when;
  EXPECT_EQ(rows_without_seconds(dir / "results.out.csv"), ref.table) << when;
  expect_clean_end(dir);
}

// The calls to kill at (numbers from 1): every call from the checkpoint save before a
// results write to the second save after it (the step's end and the next step's, or the next
// replication's, start) for the first two results writes, the middle one and the last two,
// every call from the last results write to the run's end, and every stride-th call
// elsewhere.
std::vector<std::size_t> kill_points(const std::vector<Call>& calls, std::size_t stride) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].is("write", "results.out")) rows.push_back(i);
  std::vector<bool> chosen(calls.size(), false);
  for (std::size_t k = 0; k < calls.size(); k += stride) chosen[k] = true;
  if (rows.empty()) return {};
  for (std::size_t k = rows.back(); k < calls.size(); ++k) chosen[k] = true;
  auto save = [&](std::size_t i) { return calls[i].op == "rename"; };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Under the sanitizers (several times slower) the first and the last only.
    const bool full = norv_test::kSanitized ? r == 0 || r + 1 == rows.size()
                                            : r < 2 || r == rows.size() / 2 || r + 2 >= rows.size();
    if (!full) continue;
    std::size_t from = rows[r];
    while (from > 0 && !save(from)) --from;
    std::size_t to = rows[r], saves = 0;
    while (to + 1 < calls.size() && saves < 2) saves += save(++to) ? 1 : 0;
    for (std::size_t k = from; k <= to; ++k) chosen[k] = true;
  }
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (chosen[k]) at.push_back(k + 1);
  return at;
}

// The modes on tiny data (hybrid or GHK, DFP, loaded draws unless said): deterministic.
TinyRun mode_settings(const char* rule, const char* rho_type = "X") {
  TinyRun s;
  s.parm.equilibrium = rule;
  s.parm.rho_type = rho_type;
  return s;
}

TinyRun bootstrap_settings() {
  TinyRun s = small();
  s.parm.nobs = "40";
  s.parm.bootstrap = "T";
  s.parm.load_draws = "F";  // each replication draws its resample (and the draws)
  return s;
}

std::vector<ModeRun> every_mode() {
  TinyRun plot = mode_settings("P");
  plot.parm.nobs = "20";
  // Groups whose members nearly always choose alike: the upper end lies above 4.0, the top
  // of the search, and the search ends with that row at its seventh estimation.
  TinyRun above_top = mode_settings("B");
  above_top.common_sd = 6.0;
  above_top.seed = 5;
  const std::vector<std::string> seed{"NORV_SEED=7"};
  return {ModeRun{"point", small(), {}, seed},
          ModeRun{"bounds_B", mode_settings("B"), {}, seed},
          ModeRun{"bounds_B_above_top", above_top, {}, seed},
          ModeRun{"bounds_M", mode_settings("M"), {}, seed},
          ModeRun{"plot", plot, {}, seed},
          ModeRun{"interval", mode_settings("L", "I"), {}, seed},
          ModeRun{"bootstrap_runs_3", bootstrap_settings(), {"--runs", "3"}, seed},
          ModeRun{"bootstrap_runs_1", bootstrap_settings(), {"--runs", "1"}, seed}};
}

class KillAnywhere : public norv_test::InTempDir, public ::testing::WithParamInterface<ModeRun> {};

// A kill at each of the calls of kill_points, then a resume as the user makes it (the same
// command): the rows of the uninterrupted run, once each, and nothing of the run left.
TEST_P(KillAnywhere, ResumesToTheRowsOfAnUninterruptedRun) {
  const ModeRun& m = GetParam();
  const Reference ref = reference_run(subdir("reference"), m);
  ASSERT_FALSE(ref.results.empty());
  const std::size_t stride = norv_test::kSanitized ? 80 : 15;
  const fs::path dir = subdir("killed");
  const std::vector<std::size_t> points = kill_points(ref.calls, stride);
  for (const std::size_t at : points) {
    fresh_inputs(dir, m);
    const std::string when = "killed before call " + std::to_string(at) + " of " +
                             std::to_string(ref.calls.size()) + " (" + ref.calls[at - 1].text() +
                             ")";
    const Outcome killed = run_mode(dir, m, faults({"NORV_FAULT_KILL_AT=" + std::to_string(at)}));
    ASSERT_EQ(killed.signal, SIGKILL) << when;
    const Outcome resumed = run_mode(dir, m);
    ASSERT_TRUE(resumed.exited && resumed.status == 0) << when << ": " << err_of(dir);
    expect_rows_of(dir, ref, when);
  }
  std::printf("%s: %zu kill points of %zu file-changing calls\n", m.name, points.size(),
              ref.calls.size());
}

INSTANTIATE_TEST_SUITE_P(EveryMode, KillAnywhere, ::testing::ValuesIn(every_mode()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the seed across resumes ----

// The seed a run's banner states ("..., seed S" on standard error), or "" when it has none.
std::string stated_seed(const fs::path& dir) {
  const std::string err = read_file(dir / "stderr.txt");
  const std::size_t at = err.find(", seed ");
  if (at == std::string::npos) return "";
  const std::size_t end = err.find_first_of(" \n", at + 7);
  return err.substr(at + 7, end - at - 7);
}

struct SeedCase {
  const char* name;
  ModeRun run;
  std::vector<std::string> first_args;  // the first execution's options; the resume has none
};

void PrintTo(const SeedCase& c, std::ostream* os) {
  *os << c.name;
}

class SeedAcrossResumes : public norv_test::InTempDir,
                          public ::testing::WithParamInterface<SeedCase> {};

// The first execution (seeded from its clock, or by --seed) is killed at each of the calls
// of kill_points; the same files are then run again with a clock a thousand seconds later and
// no --seed. The resumed run states the first execution's seed, and its rows are those of
// `norv --seed S`, S that seed (a kill before the first checkpoint leaves nothing to resume:
// the second execution is a run of its own, with its own clock's seed).
TEST_P(SeedAcrossResumes, EndsWithTheRowsOfTheStatedSeed) {
  const SeedCase& c = GetParam();
  const ModeRun& m = c.run;
  std::map<std::string, Reference> by_seed;
  auto reference = [&](const std::string& seed) -> const Reference& {
    if (!by_seed.count(seed)) {
      ModeRun seeded = m;
      seeded.args = {"--seed", seed};
      by_seed[seed] = reference_run(subdir("reference_" + seed), seeded);
    }
    return by_seed[seed];
  };
  ModeRun first = m;
  first.args = c.first_args;
  ModeRun traced_run = first;  // its calls, at the clock of the executions killed below
  traced_run.env.push_back("NORV_FAULT_TIME=1700000000");
  const Reference traced = reference_run(subdir("traced"), traced_run);
  const std::size_t stride = norv_test::kSanitized ? 40 : 8;
  const fs::path dir = subdir("killed");
  int resumed_runs = 0;
  for (const std::size_t at : kill_points(traced.calls, stride)) {
    fresh_inputs(dir, m);
    const std::string when = "killed before call " + std::to_string(at);
    const Outcome killed = run_mode(
        dir, first,
        faults({"NORV_FAULT_KILL_AT=" + std::to_string(at), "NORV_FAULT_TIME=1700000000"}));
    ASSERT_EQ(killed.signal, SIGKILL) << when;
    const std::string first_seed = stated_seed(dir);
    const bool checkpoint = fs::exists(dir / "check.dat");
    const Outcome resumed = run_mode(dir, m, faults({"NORV_FAULT_TIME=1700001000"}));
    ASSERT_TRUE(resumed.exited && resumed.status == 0) << when << ": " << err_of(dir);
    const std::string seed = stated_seed(dir);
    if (checkpoint) {
      ++resumed_runs;
      EXPECT_EQ(seed, first_seed) << when;
    }
    expect_rows_of(dir, reference(seed), when);
  }
  EXPECT_GT(resumed_runs, 0);
  std::printf("%s: %d resumed runs, each with the rows of its stated seed\n", c.name, resumed_runs);
}

std::vector<SeedCase> seed_cases() {
  // DFP, three searches (each restart draws its rescaling) on draws made from the seed.
  TinyRun dfp = small();
  dfp.parm.nrestarts = "3";
  dfp.parm.load_draws = "F";
  // The hybrid's annealing: its moves and acceptances come from the stream.
  TinyRun sa;
  sa.parm.nrestarts = "0";
  sa.parm.load_draws = "F";
  const std::string parmsa =
      "annealing\r\nns\r\n4\r\nnt\r\n2\r\nt\r\n1.0\r\nrt\r\n0.5\r\neps\r\n0.5\r\n";
  return {SeedCase{"dfp_from_the_clock", ModeRun{"dfp", dfp}, {}},
          SeedCase{"annealing_from_the_clock", ModeRun{"sa", sa, {}, {}, parmsa}, {}},
          SeedCase{"annealing_seeded_then_resumed_plainly",
                   ModeRun{"sa", sa, {}, {}, parmsa},
                   {"--seed", "424242"}}};
}

INSTANTIATE_TEST_SUITE_P(Runs, SeedAcrossResumes, ::testing::ValuesIn(seed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class DiskFull : public norv_test::InTempDir, public ::testing::WithParamInterface<ModeRun> {};

// The directory as a disk that fills: its size stepped from what the inputs take to the
// most the uninterrupted run's files held. At every size the run either completes with the
// uninterrupted run's rows or stops with status 1, and then, the space freed, the same
// command resumes (or starts again) to exactly those rows.
TEST_P(DiskFull, AtEverySizeCompletesOrStopsAndResumesToTheRowsOnce) {
  const ModeRun& m = GetParam();
  const Reference ref = reference_run(subdir("reference"), m);
  ASSERT_GT(ref.peak, ref.start);
  const bool interval = std::string(m.name) == "interval";
  const long long steps = norv_test::kSanitized ? (interval ? 30 : 8) : (interval ? 150 : 30);
  const fs::path dir = subdir("full");
  int completed = 0, stopped = 0, unsaved = 0;
  for (long long k = 0; k <= steps; ++k) {
    const long long size = ref.start + (ref.peak - ref.start) * k / steps;
    fresh_inputs(dir, m);
    const std::string when = "disk of " + std::to_string(size) + " bytes (step " +
                             std::to_string(k) + " of " + std::to_string(steps) + ")";
    const Outcome o = run_mode(dir, m, faults({"NORV_FAULT_DISK=" + std::to_string(size)}));
    ASSERT_TRUE(o.exited) << when << ": signal " << o.signal;
    // The run that went on after a checkpoint could not be saved (rows written meanwhile).
    if (o.err.find("WARNING: checkpoint not saved") != std::string::npos) ++unsaved;
    if (o.status == 0) {
      ++completed;
      expect_rows_of(dir, ref, when + ", completed");
      continue;
    }
    ++stopped;
    ASSERT_EQ(o.status, 1) << when;
    // The log's creation has its own message ("Cannot open log file").
    const std::string err = err_of(dir);
    EXPECT_TRUE(err.find("No space left on device") != std::string::npos ||
                err == "STOP: Error: Cannot open log file\n")
        << when << ": " << err;
    const Outcome resumed = run_mode(dir, m);
    ASSERT_TRUE(resumed.exited && resumed.status == 0) << when << ": " << err_of(dir);
    expect_rows_of(dir, ref, when + ", resumed");
  }
  EXPECT_GT(stopped, 0);
  EXPECT_GT(completed, 0);  // at the uninterrupted run's own peak, at least
  std::printf(
      "%s: %lld disk sizes from %lld to %lld bytes: %d completed, %d stopped and resumed; %d "
      "went on after a checkpoint that could not be saved\n",
      m.name, steps + 1, ref.start, ref.peak, completed, stopped, unsaved);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, DiskFull, ::testing::ValuesIn(every_mode()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- interruption ----

struct SignalCase {
  const char* name;
  int sig;
};

class Interruption : public norv_test::InTempDir,
                     public ::testing::WithParamInterface<SignalCase> {};

// Ctrl-C (SIGINT), a scheduler's SIGTERM and a closed terminal's SIGHUP stop the run in order
// once it has a checkpoint: status 128 + the signal, the message on standard error and in
// the log, check.dat kept and check.lock gone; run again, it resumes to the row of an
// uninterrupted run. The signal comes just after the run's first checkpoint (the fault
// library sends it at that call).
TEST_P(Interruption, StopsInOrderAndResumes) {
  const SignalCase& c = GetParam();
  TinyRun s = small();
  s.parm.nobs = "400";
  s.parm.nsim = "20";
  const ModeRun m{"point", s, {}, {"NORV_SEED=7"}};
  const Reference ref = reference_run(subdir("reference"), m);
  const std::size_t first_save = norv_test::call_number(ref.calls, "rename", "check.dat.tmp");
  ASSERT_GT(first_save, 0u);
  const fs::path dir = subdir("interrupted");
  fresh_inputs(dir, m);
  const Outcome o = run_mode(dir, m,
                             faults({"NORV_FAULT_KILL_AT=" + std::to_string(first_save + 1),
                                     "NORV_FAULT_SIGNAL=" + std::to_string(c.sig)}));
  ASSERT_TRUE(o.exited) << "ended by signal " << o.signal;
  EXPECT_EQ(o.status, 128 + c.sig);
  EXPECT_NE(
      o.err_with_progress.find("\ninterrupted: run norv again (or norv --resume) to continue\n"),
      std::string::npos)
      << o.err_with_progress;
  EXPECT_TRUE(fs::exists(dir / "check.dat"));
  EXPECT_FALSE(fs::exists(dir / "check.lock"));
  EXPECT_NE(read_file(dir / "norv.log").find(std::string("Interrupted (") + c.name + "): "),
            std::string::npos);
  const Outcome resumed = run_mode(dir, m);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << err_of(dir);
  expect_rows_of(dir, ref, "resumed");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- two copies started at the same instant ----

TEST_F(FaultEndToEnd, TwoCopiesStartedTogetherWriteTheRowOnce) {
  TinyRun s = small();
  s.parm.nobs = "400";
  s.parm.nsim = "20";  // long enough for the two executions to overlap
  const fs::path dir = subdir("two_copies");
  norv_test::write_inputs(dir, s);
  for (int trial = 0; trial < 6; ++trial) {
    fs::remove(dir / "results.out");
    fs::remove(dir / "results.out.csv");
    norv_test::StartGate gate;
    std::vector<norv_test::Running> copies;
    copies.reserve(2);
    for (int i = 0; i < 2; ++i) {
      copies.push_back(
          norv_test::start_norv(dir, {.stdout_file = "out" + std::to_string(i) + ".txt",
                                      .stderr_file = "err" + std::to_string(i) + ".txt",
                                      .gate = &gate}));
    }
    gate.open();  // both start now
    int done = 0, refused = 0;
    for (int i = 0; i < 2; ++i) {
      const Outcome o = copies[static_cast<std::size_t>(i)].wait();
      ASSERT_TRUE(o.exited);
      const std::string err = o.err;
      if (o.status == 0) {
        ++done;
      } else {
        ++refused;
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(
            err.rfind("STOP: ERROR: A copy of NORV is already running in this directory\n", 0), 0u)
            << err;
      }
    }
    EXPECT_EQ(done, 1) << "trial " << trial;
    EXPECT_EQ(refused, 1) << "trial " << trial;
    EXPECT_EQ(norv_test::read_rows(dir / "results.out").size(), 1u) << "trial " << trial;
    expect_clean_end(dir);
  }
}

}  // namespace
