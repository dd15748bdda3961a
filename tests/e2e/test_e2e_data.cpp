// The real program on data, draws, bootstrap and checkpoint files: the stop messages and
// exit status of each faulty file, the group size derived from the data, draws written by
// one run and read by the next, and runs that resume from (or refuse) a checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run/checkpoint.h"
#include "run/state.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/parm_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

using norv_test::file_exists;
using norv_test::Outcome;
using norv_test::Parm;
using norv_test::read_file;
using norv_test::run_norv;
using norv_test::stop_text;
using norv_test::write_file;
namespace fs = std::filesystem;

constexpr const char* kGroupSizeStop =
    "Error in parm.dat: record 3 (maxgroupsize) is 12: maxgroupsize > 11, not allowed (groups "
    "of at most 11 members; 0 reads each number of friends from the data file)";
// The damage test compares the whole of standard error with this text, for cut and junk
// checkpoints alike.
constexpr const char* kCorrupted =
    "Error: Checkpoint file is corrupted.  Please delete and start over.";

// The corrupted-checkpoint stop: the specified message, then the file by its full path and
// what is wrong with it.
bool corrupted_stop(const std::string& err, const fs::path& dir) {
  const std::string head =
      "STOP: " + std::string(kCorrupted) + " (" + fs::canonical(dir).string() + "/check.dat: ";
  return err.rfind(head, 0) == 0 && err.size() > head.size() + 2 &&
         err.substr(err.size() - 2) == ")\n";
}

// nobs and nvar must match what data_text writes: 40 records with two variables. A group size of 3
// is the person and two friends.
Parm small_parm() {
  Parm p;
  p.nobs = "40";
  p.nvar = "2";
  p.nsim = "5";
  p.maxgroupsize = "3";
  return p;
}

// Forty observations of two variables in groups of three, drawn from the model. With the
// friends column, the first record's number of friends is the one given.
std::string records(bool friends_column, const std::string& friends_of_first = "2") {
  norv_test::TinyRun s;
  s.parm = small_parm();
  s.friends_column = friends_column;
  std::string text = norv_test::data_text(s);
  if (friends_column) {
    const std::size_t share_end = text.find(' ', text.find(' ') + 1);  // "y share 2 x1 x2"
    text.replace(share_end + 1, 1, friends_of_first);
  }
  return text;
}

class DataE2E : public norv_test::InTempDir {
 protected:
  // Both inputs are written anew, but other files in the directory stay. That is how draws,
  // bootstrap rows and checkpoints pass from one run to the next within a test.
  Outcome run(const Parm& p, const std::string& data) {
    write_file(dir() / "parm.dat", p.text());
    write_file(dir() / "data.dat", data);
    return run_norv(dir());
  }
};

TEST_F(DataE2E, DataFileOneRecordShort) {
  std::string data = records(false);
  data = data.substr(0, data.rfind("\r\n", data.size() - 3) + 2);  // drop the last record
  const Outcome o = run(small_parm(), data);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, stop_text("Error: Data file has too few records: 39 read, nobs is 40"));
}

TEST_F(DataE2E, GroupSizeLimit) {
  Parm p = small_parm();
  p.maxgroupsize = "12";
  Outcome o = run(p, records(false));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, stop_text(kGroupSizeStop));
  p.maxgroupsize = "0";
  o = run(p, records(true, "11"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, stop_text("Error: data file record 1 (line 1): number of friends is 11, at "
                             "most 10 allowed (groups of at most 11)"));
}

TEST_F(DataE2E, FriendsColumnDecidesTheGroupSize) {
  Parm p = small_parm();
  p.maxgroupsize = "0";
  run(p, records(true, "5"));
  // The draws are written before the analysis: one record of 6 draws per simulation.
  int records = 0;
  for (const std::string& line : norv_test::read_lines(dir() / "u.dat")) {
    std::istringstream fields(line);
    double v = 0.0;
    int n = 0;
    while (fields >> v) {
      EXPECT_GT(v, 0.0);
      EXPECT_LE(v, 1.0);
      ++n;
    }
    EXPECT_EQ(n, 6) << line;
    ++records;
  }
  EXPECT_EQ(records, 5);
}

struct BadValue {
  // Replaces the whole third record, with the friends count as its third value.
  const char* record3;
  const char* message;
};

class DataValuesE2E : public DataE2E, public ::testing::WithParamInterface<BadValue> {};

TEST_P(DataValuesE2E, StopWithTheRecordNumber) {
  Parm p = small_parm();
  p.maxgroupsize = "0";
  std::string data = records(true);
  std::vector<std::string> lines;
  std::istringstream in(data);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines[2] = GetParam().record3;
  data.clear();
  for (const std::string& l : lines) data += l + "\n";
  const Outcome o = run(p, data);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, stop_text(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, DataValuesE2E,
    ::testing::Values(
        BadValue{"0.4 0.5 2 1 1",
                 "Error: data file record 3 (line 3): own choice is 0.4, must be 0 or 1"},
        BadValue{
            "1 1.5 2 1 1",
            "Error: data file record 3 (line 3): friends' average is 1.5, must be between 0 and 1"},
        BadValue{
            "1 0.5 -2 1 1",
            "Error: data file record 3 (line 3): number of friends is -2, must not be negative"},
        BadValue{"1 0.5 2 nan 1",
                 "Error: data file record 3 (line 3): value 4 is nan, not a finite number"}));

TEST_F(DataE2E, DrawsWrittenByOneRunAreReadByTheNext) {
  Parm p = small_parm();
  const Outcome first = run(p, records(false));
  ASSERT_TRUE(file_exists(dir() / "u.dat")) << first.err;
  const std::string draws = read_file(dir() / "u.dat");
  p.load_draws = "T";
  p.resultfile = "res2.dat";
  const Outcome second = run(p, records(false));
  p.resultfile = "res3.dat";
  const Outcome third = run(p, records(false));
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, third.status);
  EXPECT_EQ(second.err, third.err);
  // Reading the draws leaves the file as it was, and two runs on it agree exactly.
  EXPECT_EQ(read_file(dir() / "u.dat"), draws);
  ASSERT_TRUE(file_exists(dir() / "res2.dat")) << second.err;
  EXPECT_EQ(read_file(dir() / "res2.dat"), read_file(dir() / "res3.dat"));
  fs::remove(dir() / "u.dat");
  const Outcome missing = run(p, records(false));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, stop_text("Error: ufile not found: 'u.dat'"));
}

TEST_F(DataE2E, BootfileTooShort) {
  Parm p = small_parm();
  p.bootstrap = "T";
  p.load_draws = "T";
  std::string draws;
  for (int j = 0; j < 5; ++j) draws += " 0.5 0.25 0.75\r\n";
  write_file(dir() / "u.dat", draws);
  std::string rows;
  for (int i = 1; i <= 39; ++i) rows += std::to_string(i) + "\n";
  write_file(dir() / "boot.dat", rows);
  Outcome o = run(p, records(false));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            stop_text("Error: bootfile does not contain enough records: 39 read, nobs is 40"));
  rows.replace(rows.find("\n12\n") + 1, 2, "0");
  write_file(dir() / "boot.dat", rows + "40\n");
  o = run(p, records(false));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(
      o.err,
      stop_text(
          "Error: bootfile record 12 (line 12) holds row number 0, must be between 1 and nobs"));
}

// A valid checkpoint of a small DFP run at iteration 0 (between two estimations).
void write_checkpoint(const fs::path& dir) {
  norv::RunState st;
  norv::Settings& g = st.settings;
  g.nobs = 4;
  g.nvar = 2;
  g.maxgroupsize = 2;
  g.nsim = 3;
  g.nrestarts = 1;
  g.numagg = 0;
  g.logfile = norv::pad_text("resumed.log", 12);
  g.resultfile = norv::pad_text("resumed.out", 12);
  g.equilibrium_type = norv::EquilibriumType::low;
  g.search_method = norv::SearchMethod::dfp;
  g.rho_type = norv::RhoType::rho_x;
  g.simulator_type = norv::SimulatorType::ghk;
  st.best.bstar = {0.2, 0.5, 0.1, 0.3, -0.2};
  st.best.fstar = 5.0;
  st.u = {0.5, 0.25, 0.75, 0.125, 0.625, 0.375};
  st.data.x = {0.1, -0.2, 0.3, -0.4, 1.0, 0.5, -0.5, -1.0};
  st.data.y = {1, 0, 1, 0};
  st.data.ygroup = {1, 0, 0, 1};
  st.data.reporting_rate = {0, 0, 0, 0};
  st.data.nfriends = {1, 1, 1, 1};
  st.data.yint = {1, 0, 1, 0};
  st.data.ygint = {1, 0, 0, 1};
  const norv_test::CurrentDir in(dir);
  const std::vector<double> zero(5, 0.0), zero2(25, 0.0);
  norv::save_dfp_checkpoint(st, {0, st.best.bstar, st.best.fstar, zero, zero2});
  fs::remove("check.lock");
}

TEST_F(DataE2E, ResumesFromACheckpointWithoutParmDat) {
  write_checkpoint(dir());
  const Outcome o = run_norv(dir());
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string log = read_file(dir() / "resumed.log");
  EXPECT_EQ(log.rfind(" NORV 1.1\r\n Time restarted from checkpoint:   ", 0), 0u) << log;
  // A run that ends normally must clear both files, or the next start would try to resume it.
  EXPECT_FALSE(file_exists(dir() / "check.dat"));
  EXPECT_FALSE(file_exists(dir() / "check.lock"));
  EXPECT_TRUE(file_exists(dir() / "resumed.out"));
}

// A lock left beside a checkpoint by a run that is gone is taken over, with a line that says
// so; alone, it is replaced just the same.
TEST_F(DataE2E, StaleLockIsTakenOverWithOrWithoutACheckpoint) {
  write_checkpoint(dir());
  write_file(dir() / "check.lock", "x");
  Outcome o = run_norv(dir());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err_with_progress.find("Taking over check.lock, left by an earlier run\n"),
            std::string::npos)
      << o.err_with_progress;
  EXPECT_FALSE(file_exists(dir() / "check.lock"));
  write_file(dir() / "check.lock", "x");
  Parm p = small_parm();
  p.maxgroupsize = "12";  // stops right after the fresh start has read parm.dat
  o = run(p, records(false));
  EXPECT_EQ(o.err, stop_text(kGroupSizeStop));
  EXPECT_NE(read_file(dir() / "norv.log").find(" Data: \r\n"), std::string::npos);
}

TEST_F(DataE2E, DamagedCheckpointsStopAsCorrupted) {
  write_checkpoint(dir());
  const std::string full = read_file(dir() / "check.dat");
  // Lengths at the frames and inside each record (every length is covered by unit tests).
  std::vector<std::size_t> lengths{0, 1, 4, 100, 131, 132, 135, 136, 140, 200, 300};
  for (std::size_t n = 300; n < full.size(); n += 97) lengths.push_back(n);
  lengths.push_back(full.size() - 4);
  lengths.push_back(full.size() - 1);
  for (std::size_t n : lengths) {
    write_file(dir() / "check.dat", full.substr(0, n));
    const Outcome o = run_norv(dir());
    EXPECT_EQ(o.status, 1) << n;
    EXPECT_TRUE(corrupted_stop(o.err, dir())) << n << ": " << o.err;
  }
  std::mt19937 gen(4242u);
  for (int trial = 0; trial < 6; ++trial) {
    std::string junk(gen() % 900 + 1, '\0');
    for (char& c : junk) c = static_cast<char>(gen());
    write_file(dir() / "check.dat", junk);
    const Outcome o = run_norv(dir());
    EXPECT_EQ(o.status, 1) << trial;
    EXPECT_TRUE(corrupted_stop(o.err, dir())) << trial << ": " << o.err;
  }
}

}  // namespace
