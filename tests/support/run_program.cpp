/*
 * Runs a program as a child process in a given directory, with optional limits on file size and
 * memory, and collects how it ended and what it printed. start_program forks and returns a
 * Running, which owns the child: ended or wait reaps it, and the destructor kills it if neither
 * has. Output goes to files, which wait reads after the child's end. Children given a StartGate
 * block before their setup until the gate opens, so several can be let go together.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/files.h"

extern char** environ;

namespace norv_test {

StartGate::StartGate() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("StartGate: pipe failed");
  read_end_ = ends[0];
  write_end_ = ends[1];
}

StartGate::~StartGate() {
  open();
  if (read_end_ >= 0) ::close(read_end_);
}

void StartGate::open() {
  // The waiting programs read the pipe until every write end is closed: theirs are closed
  // as they start, this is the last one.
  if (write_end_ >= 0) ::close(write_end_);
  // The -1 makes a second call do nothing, such as the destructor's after a test has opened the
  // gate; closing the old number again could hit a descriptor opened since.
  write_end_ = -1;
}

Running::Running(pid_t pid, fs::path out, fs::path err)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}

// The source is left with no pid and marked reaped, so its destructor does not kill the child that
// the new object now owns.
Running::Running(Running&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      wait_status_(other.wait_status_),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Running::~Running() {
  // After reaping, the system may give the pid to another process, so it must not be signalled any
  // more.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
}

void Running::signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool Running::ended() {
  if (pid_ <= 0 || reaped_) return true;
  int st = 0;
  // With WNOHANG the call returns 0 while the child still runs. A status can be collected only
  // once, so it is kept for a later wait().
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  reaped_ = true;
  wait_status_ = st;
  return true;
}

Outcome Running::wait() {
  Outcome o;
  // A failed fork leaves pid -1, and the caller then gets a default Outcome.
  if (pid_ <= 0) return o;
  if (!reaped_) {
    int st = 0;
    pid_t got = -1;
    while ((got = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid_) return o;
    reaped_ = true;
    wait_status_ = st;
  }
  if (WIFEXITED(wait_status_)) {
    o.exited = true;
    o.status = WEXITSTATUS(wait_status_);
  } else if (WIFSIGNALED(wait_status_)) {
    o.signal = WTERMSIG(wait_status_);
  }
  o.out = read_file(out_);
  o.err_with_progress = read_file(err_);
  o.err = strip_progress(o.err_with_progress);
  return o;
}

namespace {

// The test's environment with the given NAME=value settings added or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& s : settings) {
    const std::size_t eq = s.find('=');
    // The name is compared with its "=", so that setting "A=1" replaces "A=0" but leaves "AB=0"
    // alone.
    const std::string name = eq == std::string::npos ? s + "=" : s.substr(0, eq + 1);
    bool replaced = false;
    for (std::string& e : env) {
      if (e.compare(0, name.size(), name) == 0) {
        e = s;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(s);
  }
  return env;
}

// The pointers refer into the strings themselves, so texts must stay alive and unchanged until the
// exec. The closing null is how execve finds the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Opens path on descriptor fd; false when it cannot be opened.
bool open_as(int fd, const char* path, int flags) {
  const int opened = ::open(path, flags, 0644);
  if (opened < 0) return false;
  // open takes the lowest free descriptor, which can be fd itself when that was closed; closing it
  // here would undo the work.
  if (opened == fd) return true;
  const bool ok = ::dup2(opened, fd) == fd;
  ::close(opened);
  return ok;
}

}  // namespace

Running start_program(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& dir, const RunOptions& options) {
  // Everything the child needs is made before the fork: after it, the child makes only
  // calls that are safe between fork and exec.
  const fs::path where = fs::absolute(dir);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(options.env);
  const std::vector<char*> argv = pointers(argv_texts);
  const std::vector<char*> envp = pointers(env_texts);
  const std::string out = options.stdout_file, err = options.stderr_file;
  const int gate_read = options.gate != nullptr ? options.gate->read_end() : -1;
  const int gate_write = options.gate != nullptr ? options.gate->write_end() : -1;
  const bool as_user = options.as_user;

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (gate_read >= 0) {
      // The child must drop its inherited copy of the write end first, or its own read would never
      // see the end of the pipe.
      if (gate_write >= 0) ::close(gate_write);
      char c = 0;
      while (::read(gate_read, &c, 1) < 0 && errno == EINTR) {
      }
      ::close(gate_read);
    }
    // The exit status tells which step failed: 120 the directory, 121 the standard streams, 122
    // the exec, 123 the change of user.
    if (::chdir(where.c_str()) != 0) ::_exit(120);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit > 0) {
      const auto n = static_cast<rlim_t>(options.file_size_limit);
      const rlimit lim{n, n};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (options.memory_limit > 0) {
      const auto n = static_cast<rlim_t>(options.memory_limit);
      const rlimit lim{n, n};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    // Relative output names land in dir because chdir came first. The files are opened before the
    // change of user, while the child still has the rights it started with.
    if (!open_as(0, "/dev/null", O_RDONLY) ||
        !open_as(1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC) ||
        !open_as(2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC)) {
      ::_exit(121);
    }
    constexpr uid_t kNobody = 65534;
    // Groups go first, since after setuid the process may no longer change them. A test run that
    // is not root keeps its own user.
    if (as_user && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(123);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(122);
  }
  // An absolute directory lets wait find the output files even if the test has changed its current
  // directory since.
  return Running(pid, where / out, where / err);
}

Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& dir, const RunOptions& options) {
  return start_program(program, args, dir, options).wait();
}

Running start_norv(const fs::path& dir, const RunOptions& options) {
  return start_program(NORV_BINARY, {}, dir, options);
}

Outcome run_norv(const fs::path& dir, const RunOptions& options) {
  return start_norv(dir, options).wait();
}

Outcome run_simulate(const fs::path& dir, const std::string& args, const RunOptions& options) {
  std::vector<std::string> words;
  std::istringstream in(args);
  // Arguments are split at blanks and quotes have no meaning, so none can contain a blank.
  for (std::string w; in >> w;) words.push_back(w);
  return run_program(NORV_SIMULATE_BINARY, words, dir, options);
}

std::string strip_progress(const std::string& err) {
  static const char* const kProgress[] = {"NORV 1.1 in ",
                                          "search ",
                                          "annealing stage ",
                                          "replication ",
                                          "bounds step ",
                                          "plot step ",
                                          "interval step ",
                                          "Resuming the interrupted run",
                                          "Removing the interrupted run",
                                          "Newton step",
                                          "draw set ",
                                          "likelihood-ratio test: ",
                                          "Taking over check.lock"};
  std::string out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    // A line keeps its line end, and a last one without it runs to the end of the text: "search
    // 1\nSTOP: x" becomes "STOP: x".
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(pos, end - pos);
    bool progress = false;
    for (const char* p : kProgress) progress = progress || line.rfind(p, 0) == 0;
    if (!progress) out += line;
    pos = end;
  }
  return out;
}

std::string stop_text(const std::string& message) {
  return "STOP: " + message + "\n";
}

}  // namespace norv_test
