// A results record is written exactly once when the program is killed after writing it but
// before the checkpoint that says so: the resumed run cuts the files back to their lengths
// at its checkpoint, redoes the step and writes the row once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

using norv_test::TinyRun;
namespace fs = std::filesystem;

// A point estimate by one DFP search on loaded draws: deterministic, with checkpoints of its
// optimiser on the way.
TinyRun point_settings() {
  TinyRun s;
  s.parm.nobs = "400";
  s.parm.nsim = "20";
  s.parm.simulator = "G";
  return s;
}

// The first check.dat a run of the files in dir saves: the run is killed just after it.
// Where that is comes from an uninterrupted run of the same files in `whole`, traced, which
// is left complete; both see the same clock, and so take the same seed.
std::string first_checkpoint(const fs::path& whole, const fs::path& dir) {
  const std::string clock = "NORV_FAULT_TIME=1700000000";
  const auto out = norv_test::run_norv(
      whole, {.env = norv_test::faults({clock, "NORV_FAULT_TRACE=" + (whole / "trace").string()})});
  EXPECT_TRUE(out.exited && out.status == 0) << out.err;
  const std::size_t save =
      norv_test::call_number(norv_test::read_trace(whole / "trace"), "rename", "check.dat.tmp");
  if (save == 0) return "";
  const auto killed = norv_test::run_norv(
      dir, {.env = norv_test::faults({clock, "NORV_FAULT_KILL_AT=" + std::to_string(save + 1)})});
  EXPECT_EQ(killed.signal, SIGKILL);
  fs::remove(dir / "check.lock");  // the user's part after a crash
  return norv_test::read_file(dir / "check.dat");
}

// Each test has a directory of its own, the current one while it runs.
using ResultsOnce = norv_test::InTempDir;

TEST_F(ResultsOnce, KillAfterTheRowBeforeItsCheckpointGivesOneRowOnResume) {
  const TinyRun s = point_settings();
  const fs::path whole = subdir("uninterrupted"), dir = subdir("results_once");
  // An earlier execution's row stays: the checkpoint records the files' lengths with it.
  const std::string earlier = "  -0.1000000000000000E+04   0.5000000000000000\r\n";
  for (const fs::path& d : {whole, dir}) {
    norv_test::write_inputs(d, s);
    norv_test::write_file(d / "results.out", earlier);
  }
  const std::string checkpoint = first_checkpoint(whole, dir);
  ASSERT_FALSE(checkpoint.empty()) << "no checkpoint before the row";
  const std::string all = norv_test::read_file(whole / "results.out");
  ASSERT_EQ(all.rfind(earlier, 0), 0u);
  const std::string row = all.substr(earlier.size());
  ASSERT_FALSE(row.empty());
  const std::string table = norv_test::read_file(whole / "results.out.csv");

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
