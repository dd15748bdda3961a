#pragma once
// Running the real programs (norv, norv-simulate) in a directory, as a user would: a
// fresh process with the directory as its current one, no arguments but those given, no
// input, standard output and error captured in files there.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace norv_test {

namespace fs = std::filesystem;

// Holds started programs back until open(), so that two copies start at the same instant.
class StartGate {
 public:
  StartGate();
  ~StartGate();
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
  void open();  // every program waiting at the gate goes on
  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }

 private:
  int read_end_ = -1, write_end_ = -1;
};

struct RunOptions {
  // NAME=value settings added to the program's environment (replacing a value it has).
  std::vector<std::string> env{};
  // With a limit (bytes), the first write that would make any file the program writes
  // longer than that kills it with SIGXFSZ; 0: no limit.
  long file_size_limit = 0;
  // With a limit (bytes), the program's address space may not grow beyond it (RLIMIT_AS):
  // an allocation past it fails. Not with AddressSanitizer, which reserves far more.
  long memory_limit = 0;
  // Where standard output and error go: relative to the run's directory, or an absolute
  // path ("/dev/null").
  std::string stdout_file = "stdout.txt";
  std::string stderr_file = "stderr.txt";
  // When given, the program waits at the gate until it opens.
  const StartGate* gate = nullptr;
  // Run as a user whom file permissions bind: when the tests run as root, the program runs
  // as the user nobody (standard output and error are opened before); else as the tests'
  // own user. A program that cannot change its user exits with status 123.
  bool as_user = false;
};

struct Outcome {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;      // exit status; -1 when it did not exit
  int signal = 0;       // the signal that ended it otherwise
  std::string out;      // standard output (when captured in a file)
  std::string err;      // standard error (when captured in a file), without progress lines
  std::string err_with_progress;  // standard error as written
};

// Standard error without the progress lines (banner, searches, stages, steps, replications,
// the resume notice, a stale lock's take-over), which tests of messages leave aside.
std::string strip_progress(const std::string& err);

// A program started without waiting for it (for tests that stop or kill it on the way).
// A program still running when this object goes is killed (SIGKILL) and reaped, so that a
// failed assertion leaves no process behind.
class Running {
 public:
  Running(pid_t pid, fs::path out, fs::path err);
  Running(Running&& other) noexcept;
  Running& operator=(Running&&) = delete;
  ~Running();

  pid_t pid() const { return pid_; }
  // Sends the signal (SIGKILL, SIGSTOP, SIGCONT, ...) unless the program has been reaped.
  void signal(int sig) const;
  // Whether the program has ended; reaps it then, without waiting otherwise.
  bool ended();
  // Waits for the end of the program; its outcome, with the captured output.
  Outcome wait();

 private:
  pid_t pid_;
  bool reaped_ = false;
  int wait_status_ = 0;
  fs::path out_, err_;
};

// Starts program with these arguments in dir.
Running start_program(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& dir, const RunOptions& options = {});
Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& dir, const RunOptions& options = {});

// The program under test, which takes no arguments and works in its current directory.
Running start_norv(const fs::path& dir, const RunOptions& options = {});
Outcome run_norv(const fs::path& dir, const RunOptions& options = {});

// The companion simulator in dir, with the arguments of `args` split at blanks (no
// quoting); without --out it writes its files into dir.
Outcome run_simulate(const fs::path& dir, const std::string& args, const RunOptions& options = {});

// The standard-error text of a fatal stop with this message.
std::string stop_text(const std::string& message);

}  // namespace norv_test
