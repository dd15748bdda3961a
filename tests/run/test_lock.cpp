// check.lock: taken at start-up and held, refused while another copy holds it, protecting
// a checkpoint whose run was killed, replaced when it protects nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run/fatal.h"
#include "run/lock.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using norv_test::read_file;
using norv_test::write_file;

constexpr const char* kRunning = "ERROR: A copy of NORV is already running in this directory";

// Returns "" when the lock could be taken, and gives it back at once so that the probe leaves no
// lock behind. Otherwise returns the refusal.
std::string acquire_message() {
  try {
    RunLock lock = RunLock::acquire();
    lock.release();
  } catch (const FatalStop& e) {
    return e.what();
  }
  return "";
}

// The pid of a process that has ended.
long gone_pid() {
  const pid_t child = fork();
  // _exit ends the child without running exit handlers or flushing the stdio buffers it inherited
  // from the test process.
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child remains as a zombie and its pid still counts as
  // existing.
  waitpid(child, &status, 0);
  return child;
}

std::string host() {
  // The zeroed buffer and the size less one keep the name terminated even if it is cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

using Lock = norv_test::InTempDir;

TEST_F(Lock, NamesItsHolderWhileHeldAndGoesAtTheEnd) {
  RunLock lock = RunLock::acquire();
  const LockHolder h = parse_lock_text(read_file("check.lock"));
  EXPECT_EQ(h.pid, getpid());
  EXPECT_EQ(h.host, host());
  EXPECT_EQ(h.started.size(), 19u);  // YYYY-MM-DD HH:MM:SS
  // A second copy, even without a checkpoint, is refused and told who holds the lock.
  const std::string second = acquire_message();
  // The time is not compared: the expected text ends at " at " and has to match from the start of
  // the message.
  EXPECT_EQ(second.rfind(std::string(kRunning) + "\ncheck.lock was written by process " +
                             std::to_string(getpid()) + " on host " + host() + " at ",
                         0),
            0u)
      << second;
  EXPECT_NE(second.find(", which is still running"), std::string::npos) << second;
  lock.release();
  EXPECT_FALSE(fs::exists("check.lock"));
  // Once released, the lock can be taken again in the same process.
  EXPECT_EQ(acquire_message(), "");
}

struct LeftCase {
  const char* name;
  bool known_holder;  // the file names a process (gone), or holds something else
  bool checkpoint;
  // PID and HOST in this text are replaced by the real values when the test runs.
  const char* second_line;  // "" when a fresh start replaces the file
};

class LeftBehind : public Lock, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftBehind, ProtectsOnlyACheckpoint) {
  const LeftCase& c = GetParam();
  const long pid = gone_pid();
  // The explicit length is needed because the bytes contain zeros; built from a plain C string,
  // the text would end at the first of them.
  write_file("check.lock", c.known_holder ? lock_text({pid, host(), "2026-01-02 03:04:05"})
                                          : std::string("\x04\0\0\0\x07\0\0\0\x04\0\0\0", 12));
  if (c.checkpoint) write_file("check.dat", "x");
  const std::string second(c.second_line);
  // Without a checkpoint there is nothing to resume, so the old file is taken over and must then
  // name this process.
  if (second.empty()) {
    RunLock lock = RunLock::acquire();
    EXPECT_EQ(parse_lock_text(read_file("check.lock")).pid, getpid());
    return;
  }
  std::string expected = std::string(kRunning) + "\n" + second;
  const std::string pid_text = std::to_string(pid);
  if (const auto at = expected.find("PID"); at != std::string::npos)
    expected.replace(at, 3, pid_text);
  if (const auto at = expected.find("HOST"); at != std::string::npos)
    expected.replace(at, 4, host());
  EXPECT_EQ(acquire_message(), expected);
  EXPECT_TRUE(fs::exists("check.lock"));  // the user's to delete
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftBehind,
    ::testing::Values(
        LeftCase{"killed_run_with_checkpoint", true, true,
                 "check.lock was written by process PID on host HOST at 03:04:05 on "
                 "2026-01-02, which is no longer running: delete check.lock to resume"},
        LeftCase{"earlier_version_with_checkpoint", false, true,
                 "check.lock was left by an earlier run: delete check.lock to resume"},
        LeftCase{"killed_run_without_checkpoint", true, false, ""},
        LeftCase{"earlier_version_without_checkpoint", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lock, AStopKeepsTheLockOnlyForACheckpointOfThisExecution) {
  for (const bool saved : {false, true}) {
    RunLock lock = RunLock::acquire();
    // The checkpoint file exists in both rounds, so the argument decides and not the presence of
    // check.dat.
    write_file("check.dat", "x");
    lock.release_on_stop(saved);
    EXPECT_EQ(fs::exists("check.lock"), saved) << saved;
    // The kept lock is removed by hand so that it cannot affect what follows.
    fs::remove("check.lock");
  }
}

}  // namespace
}  // namespace norv
