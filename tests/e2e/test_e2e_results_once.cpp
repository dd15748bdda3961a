// A results record is written exactly once when the program is killed after writing it but
// before the checkpoint that says so: the resumed run cuts the files back to their lengths
// at its checkpoint, redoes the step and writes the row once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

using norv_test::TinyRun;
namespace fs = std::filesystem;

// A point estimate by one DFP search on loaded draws: deterministic, slow enough to catch a
// checkpoint of its optimiser on the way.
TinyRun point_settings() {
  TinyRun s;
  s.parm.nobs = "400";
  s.parm.nsim = "20";
  s.parm.simulator = "G";
  return s;
}

// Runs the program in dir and copies the first check.dat it saves (an optimiser
// checkpoint, taken while the process is stopped). Returns the copy's text, or "" when the
// run ended before one could be taken.
std::string run_and_copy_checkpoint(const fs::path& dir) {
  norv_test::Running run = norv_test::start_norv(dir);
  std::string copy;
  for (int i = 0; i < 200000 && copy.empty(); ++i) {
    if (fs::exists(dir / "check.dat")) {
      run.signal(SIGSTOP);
      copy = norv_test::read_file(dir / "check.dat");
      run.signal(SIGCONT);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  const auto out = run.wait();
  EXPECT_TRUE(out.exited && out.status == 0);
  return copy;
}

// Each test has a directory of its own, the current one while it runs.
using ResultsOnce = norv_test::InTempDir;

TEST_F(ResultsOnce, KillAfterTheRowBeforeItsCheckpointGivesOneRowOnResume) {
  const TinyRun s = point_settings();
  const fs::path dir = subdir("results_once");
  norv_test::write_inputs(dir, s);
  // An earlier execution's row stays: the checkpoint records the files' lengths with it.
  const std::string earlier = "  -0.1000000000000000E+04   0.5000000000000000\r\n";
  norv_test::write_file(dir / "results.out", earlier);
  const std::string checkpoint = run_and_copy_checkpoint(dir);
  ASSERT_FALSE(checkpoint.empty()) << "the run ended before its first checkpoint was seen";
  const std::string all = norv_test::read_file(dir / "results.out");
  ASSERT_EQ(all.rfind(earlier, 0), 0u);
  const std::string row = all.substr(earlier.size());
  const std::string table = norv_test::read_file(dir / "results.out.csv");

  // The killed run had written its row after it, whole or in part, and its table row.
  for (const std::string& written : {row, row.substr(0, row.size() / 2)}) {
    norv_test::write_file(dir / "results.out", earlier + written);
    norv_test::write_file(dir / "results.out.csv", table.substr(0, table.size() - 3));
    norv_test::write_file(dir / "check.dat", checkpoint);
    const auto out = norv_test::run_norv(dir);
    ASSERT_TRUE(out.exited && out.status == 0) << out.err;
    EXPECT_EQ(norv_test::read_file(dir / "results.out"), earlier + row);
    const std::string again = norv_test::read_file(dir / "results.out.csv");
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 2) << again;  // header and row
    EXPECT_NE(norv_test::read_file(dir / "norv.log").find("Time restarted from checkpoint:"),
              std::string::npos);
  }

  // A fresh run adds its row to those there are.
  fs::remove(dir / "check.dat");
  const auto out = norv_test::run_norv(dir);
  ASSERT_TRUE(out.exited && out.status == 0);
  EXPECT_EQ(norv_test::read_file(dir / "results.out"), earlier + row + row);
}

}  // namespace
