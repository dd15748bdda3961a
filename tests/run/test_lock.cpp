// check.lock: taken at start-up and held, refused while another copy holds it, taken over
// (and said so) when its holder is gone.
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
  const char* note;  // what the program says as it takes the lock over
};

class LeftBehind : public Lock, public ::testing::WithParamInterface<LeftCase> {};

// Nobody holds the lock and its process is gone: it is taken over, with a line that says
// so, whether or not a checkpoint waits beside it.
TEST_P(LeftBehind, IsTakenOverWithALine) {
  const LeftCase& c = GetParam();
  const long pid = gone_pid();
  write_file("check.lock", c.known_holder ? lock_text({pid, host(), "2026-01-02 03:04:05"})
                                          : std::string("\x04\0\0\0\x07\0\0\0\x04\0\0\0", 12));
  if (c.checkpoint) write_file("check.dat", "x");
  std::string expected = c.note;
  if (const auto at = expected.find("PID"); at != std::string::npos)
    expected.replace(at, 3, std::to_string(pid));
  if (const auto at = expected.find("HOST"); at != std::string::npos)
    expected.replace(at, 4, host());
  RunLock lock = RunLock::acquire();
  EXPECT_EQ(lock.taken_over(), expected);
  EXPECT_EQ(parse_lock_text(read_file("check.lock")).pid, getpid());
  lock.release();
  EXPECT_FALSE(fs::exists("check.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftBehind,
    ::testing::Values(LeftCase{"killed_run_with_checkpoint", true, true,
                               "Taking over check.lock, written by process PID on host HOST at "
                               "03:04:05 on 2026-01-02, which is no longer running"},
                      LeftCase{"earlier_version_with_checkpoint", false, true,
                               "Taking over check.lock, left by an earlier run"},
                      LeftCase{"killed_run_without_checkpoint", true, false,
                               "Taking over check.lock, written by process PID on host HOST at "
                               "03:04:05 on 2026-01-02, which is no longer running"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lock that nobody holds but whose process still runs on this host (a reused process
// number, or a program that does not take the lock) is not taken: the user decides.
TEST_F(Lock, NamedProcessStillRunningIsNotTakenOver) {
  const long parent = static_cast<long>(getppid());
  write_file("check.lock", lock_text({parent, host(), "2026-01-02 03:04:05"}));
  const std::string message = acquire_message();
  EXPECT_EQ(message.rfind(std::string(kRunning) + "\ncheck.lock was written by process " +
                              std::to_string(parent),
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("still running without holding the lock"), std::string::npos);
  EXPECT_TRUE(fs::exists("check.lock"));
}

TEST_F(Lock, AFreshDirectorySaysNothing) {
  RunLock lock = RunLock::acquire();
  EXPECT_EQ(lock.taken_over(), "");
}

}  // namespace
}  // namespace norv
