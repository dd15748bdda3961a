// What a run does when the file system fails it or it is killed at the worst moment, with
// faults injected into the real program (tests/support/faultfs.cpp, through LD_PRELOAD):
// a full disk stops the run with status 1 and loses nothing, a row is never cut short or
// written twice, and a kill at any file-changing call of the last steps never repeats
// written work once the run is resumed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using norv_test::Outcome;
using norv_test::read_file;
using norv_test::TinyRun;

using norv_test::faults;

std::string err_of(const fs::path& dir) {
  return norv_test::strip_progress(read_file(dir / "stderr.txt"));
}

// The table's rows without the seed (a resumed run without one has its own clock's) and
// the seconds the estimate took: the last field and the last but two.
std::vector<std::string> table_rows(const fs::path& p) {
  std::vector<std::string> rows;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) {
    const std::size_t seconds = line.rfind(',');
    const std::size_t evaluations = line.rfind(',', seconds - 1);
    const std::size_t seed = line.rfind(',', evaluations - 1);
    rows.push_back(line.substr(0, seed) + line.substr(evaluations, seconds - evaluations));
  }
  return rows;
}

// Runs until the run completes, as a user would: when the program refuses to resume
// because of a lock its killed holder left, the lock is deleted, as the message says.
Outcome resume_to_the_end(const fs::path& dir) {
  Outcome o;
  for (int attempt = 0; attempt < 3; ++attempt) {
    o = norv_test::run_norv(dir);
    if (o.exited && o.status == 0) return o;
    if (err_of(dir).find("delete check.lock to resume") == std::string::npos) return o;
    fs::remove(dir / "check.lock");
  }
  return o;
}

void expect_clean_end(const fs::path& dir) {
  for (const char* f : {"check.dat", "check.lock", "check.row", "check.dat.tmp"})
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

// The results file of an uninterrupted run in dir.
std::string uninterrupted(const TinyRun& s, const fs::path& dir) {
  norv_test::write_inputs(dir, s);
  const Outcome o = norv_test::run_norv(dir);
  EXPECT_TRUE(o.exited && o.status == 0) << err_of(dir);
  return read_file(dir / "results.out");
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
  ASSERT_TRUE(norv_test::run_norv(dir).status == 0) << err_of(dir);
  const std::string whole = read_file(dir / c.file);
  const std::string row = read_file(dir / "results.out");
  const std::vector<std::string> table = table_rows(dir / "results.out.csv");
  for (const char* f : {"results.out", "results.out.csv", "norv.log"}) fs::remove(dir / f);

  const auto budget = static_cast<long>(c.share * static_cast<double>(whole.size()));
  const Outcome o = norv_test::run_norv(
      dir,
      {.env = faults({std::string("NORV_FAULT_FULL=") + c.file + ":" + std::to_string(budget)})});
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

  // Space freed: the user resumes (deleting the lock, as the program asks) and gets the row
  // the uninterrupted run wrote, once.
  const Outcome again = resume_to_the_end(dir);
  ASSERT_TRUE(again.exited && again.status == 0) << err_of(dir);
  EXPECT_EQ(read_file(dir / "results.out"), row);
  EXPECT_EQ(table_rows(dir / "results.out.csv"), table);  // the header and the row, once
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

// ---- a kill at each file-changing call of the last steps ----

struct Call {
  std::string op, file;
};

std::vector<Call> trace_of(const fs::path& path) {
  std::vector<Call> calls;
  std::istringstream in(read_file(path));
  long n = 0;
  Call c;
  while (in >> n >> c.op >> c.file) calls.push_back(c);
  return calls;
}

struct KillCase {
  const char* name;
  char equilibrium;
  int nobs;
};

class KillAtTheEnd : public norv_test::InTempDir, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillAtTheEnd, NeverRepeatsWrittenWork) {
  const KillCase& k = GetParam();
  TinyRun s = small(k.equilibrium);
  s.parm.nobs = std::to_string(k.nobs);
  const std::string reference = uninterrupted(s, subdir(std::string(k.name) + "_reference"));
  const fs::path dir = subdir(std::string("kill_end_") + k.name);
  norv_test::write_inputs(dir, s);
  ASSERT_TRUE(
      norv_test::run_norv(dir, {.env = faults({"NORV_FAULT_TRACE=" + (dir / "trace").string()})})
          .status == 0);
  const std::vector<Call> calls = trace_of(dir / "trace");
  ASSERT_EQ(read_file(dir / "results.out"), reference);
  // From the marker of the last results record on: the record, the checkpoint that says it
  // is written, the log records, the lock and the checkpoint's removal.
  std::size_t first = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].op == "write" && calls[i].file == "results.out") first = i;
  while (first > 0 && calls[first].file != "check.row") --first;
  ASSERT_LT(first, calls.size());

  const std::vector<std::string> table = table_rows(dir / "results.out.csv");
  for (std::size_t at = first + 1; at <= calls.size(); ++at) {
    fs::remove(dir / "results.out");
    fs::remove(dir / "results.out.csv");
    fs::remove(dir / "norv.log");
    const Outcome killed =
        norv_test::run_norv(dir, {.env = faults({"NORV_FAULT_KILL_AT=" + std::to_string(at)})});
    ASSERT_EQ(killed.signal, SIGKILL) << "call " << at;
    const Outcome resumed = resume_to_the_end(dir);
    ASSERT_TRUE(resumed.exited && resumed.status == 0)
        << "killed before call " << at << " (" << calls[at - 1].op << " " << calls[at - 1].file
        << "): " << err_of(dir);
    EXPECT_EQ(read_file(dir / "results.out"), reference)
        << "killed before call " << at << " (" << calls[at - 1].op << " " << calls[at - 1].file
        << ")";
    EXPECT_EQ(table_rows(dir / "results.out.csv").size(), table.size())
        << "killed before call " << at << " (" << calls[at - 1].op << " " << calls[at - 1].file
        << ")";
    expect_clean_end(dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KillAtTheEnd,
                         ::testing::Values(KillCase{"point", 'L', 60}, KillCase{"bounds", 'M', 60},
                                           KillCase{"plot", 'P', 20}),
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
