// The option letters' upper-casing, the time texts, and the end-of-run cleanup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "run/cleanup.h"
#include "run/fatal.h"
#include "run/lock.h"
#include "run/parmfile.h"
#include "run/state.h"
#include "run/timeutil.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Expected result for one character. The backquote and the opening brace sit just before 'a' and
// just after 'z' in ASCII, so an off-by-one range check fails on them. The byte 0xE9 is negative
// where char is signed and must come back unchanged.
struct UpperCase {
  char in, out;
};

class Uppercase : public ::testing::TestWithParam<UpperCase> {};

TEST_P(Uppercase, OnlyLowerCaseLettersChange) {
  EXPECT_EQ(uppercase(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Characters, Uppercase,
                         ::testing::Values(UpperCase{'a', 'A'}, UpperCase{'z', 'Z'},
                                           UpperCase{'m', 'M'}, UpperCase{'A', 'A'},
                                           UpperCase{'`', '`'}, UpperCase{'{', '{'},
                                           UpperCase{'.', '.'}, UpperCase{'1', '1'},
                                           UpperCase{' ', ' '}, UpperCase{'\xe9', '\xe9'}));

// The input is 80 characters wide: hhmmss.sss and 70 blanks. Colons go in after the second and
// fourth digits and the blanks are dropped, so 010203.000 becomes 01:02:03.000.
TEST(TimeText, ClockTextSplitsHoursMinutesSeconds) {
  EXPECT_EQ(clock_text("235959.000" + std::string(70, ' ')), "23:59:59.000");
  EXPECT_EQ(clock_text("010203.000" + std::string(70, ' ')), "01:02:03.000");
}

TEST(TimeText, TimeOfDayIsHhmmssWithZeroMilliseconds) {
  const std::string t = time_of_day_text();
  // Stops the test on a wrong length, because the indexing and substr calls below rely on it.
  ASSERT_EQ(t.size(), 80u);
  for (int i : {0, 1, 2, 3, 4, 5}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i])));
  EXPECT_EQ(t.substr(6, 4), ".000");
  EXPECT_EQ(t.substr(10), std::string(70, ' '));
  EXPECT_LT(std::stoi(t.substr(0, 2)), 24);
  EXPECT_LT(std::stoi(t.substr(2, 2)), 60);
  // The bound is 61, not 60, so a leap second reading of 60 passes.
  EXPECT_LT(std::stoi(t.substr(4, 2)), 61);
}

// Gives cleanup a run state whose arrays hold values, so that finding them empty afterwards proves
// they were released.
class Cleanup : public norv_test::InTempDir {
 protected:
  void SetUp() override {
    norv_test::InTempDir::SetUp();
    // The name is set through pad_text with width 12, yet the tests look for plain run.log, so
    // cleanup has to open the file under the unpadded name.
    st_.settings.logfile = pad_text("run.log", 12);
    st_.origin.starttime = "081500.000" + std::string(70, ' ');
    st_.data.x.assign(6, 1.0);
    st_.data.y.assign(3, 1.0);
    st_.u.assign(4, 0.5);
    st_.best.bstar.assign(5, 0.1);
    st_.data.nfriends.assign(3, 2);
  }
  RunState st_;
};

TEST_F(Cleanup, RemovesCheckpointWritesTimingReleasesArrays) {
  RunLock lock = RunLock::acquire();
  std::ofstream("check.dat") << "x";
  std::ofstream("check.dat.tmp") << "x";  // left by a save that a kill interrupted
  std::ofstream("run.log", std::ios::binary) << " NORV 1.1\r\n";
  // Handing over the lock is what makes check.lock disappear here; without that argument the file
  // stays.
  cleanup(st_, &lock);  // the end of the execution
  EXPECT_FALSE(fs::exists("check.dat"));
  EXPECT_FALSE(fs::exists("check.lock"));
  EXPECT_FALSE(fs::exists("check.dat.tmp"));
  const std::string log = norv_test::read_file("run.log");
  const std::string head = " NORV 1.1\r\n Time started:   08:15:00.000\r\n Time completed: ";
  ASSERT_EQ(log.substr(0, head.size()), head);
  const std::string done = log.substr(head.size());
  // The completion time comes from the real clock, so only its length, colons and zero
  // milliseconds are fixed.
  ASSERT_EQ(done.size(), 14u);  // hh:mm:ss.sss CR LF
  EXPECT_EQ(done.substr(2, 1), ":");
  EXPECT_EQ(done.substr(5, 1), ":");
  EXPECT_EQ(done.substr(8), ".000\r\n");
  EXPECT_TRUE(st_.data.x.empty());
  EXPECT_TRUE(st_.data.y.empty());
  EXPECT_TRUE(st_.u.empty());
  EXPECT_TRUE(st_.best.bstar.empty());
  EXPECT_TRUE(st_.data.nfriends.empty());
}

TEST_F(Cleanup, WithoutCheckpointStillWritesTiming) {
  // The empty log must exist beforehand, since cleanup only adds to a log that is already there.
  std::ofstream("run.log", std::ios::binary) << "";
  cleanup(st_);
  EXPECT_EQ(norv_test::read_file("run.log").substr(0, 31), " Time started:   08:15:00.000\r\n");
}

TEST_F(Cleanup, BetweenBootstrapRunsTheLockStaysHeld) {
  RunLock lock = RunLock::acquire();
  std::ofstream("check.dat") << "x";
  cleanup(st_);  // not the last run: the next one starts under the same lock
  EXPECT_FALSE(fs::exists("check.dat"));
  EXPECT_TRUE(fs::exists("check.lock"));
  // A second acquire throws even within the same process while the first lock is held.
  EXPECT_THROW(RunLock::acquire(), FatalStop);
}

// The arrays are released even when there is no log to write the times to.
TEST_F(Cleanup, MissingLogIsNotCreated) {
  cleanup(st_);
  EXPECT_FALSE(fs::exists("run.log"));
  EXPECT_TRUE(st_.data.x.empty());
}

}  // namespace
}  // namespace norv
