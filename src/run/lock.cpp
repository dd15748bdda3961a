#include "run/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "run/fatal.h"
#include "run/timeutil.h"

namespace norv {

namespace {

constexpr const char* kRunning = "ERROR: A copy of NORV is already running in this directory";

std::string this_host() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::string read_all(int fd) {
  std::string text;
  char buf[512];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
    if (text.size() > 4096) break;  // not a lock file of ours
  }
  return text;
}

bool process_alive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// "check.lock was written by process 1234 on host h at 12:00:03" (the date added when it
// is not today's).
std::string who(const LockHolder& h) {
  if (!h.known()) return "check.lock was written by an unknown process";
  std::string when = h.started.size() >= 19 ? h.started.substr(11, 8) : h.started;
  const std::string today = local_date_time(std::time(nullptr)).substr(0, 10);
  if (h.started.size() >= 19 && h.started.substr(0, 10) != today)
    when += " on " + h.started.substr(0, 10);
  return "check.lock was written by process " + std::to_string(h.pid) + " on host " + h.host +
         " at " + when;
}

// The line that says a lock whose holder is gone is taken over.
std::string taking_over(const LockHolder& h) {
  if (!h.known()) return "Taking over check.lock, left by an earlier run";
  std::string w = who(h);
  w.replace(0, std::string("check.lock was ").size(), "");
  return "Taking over check.lock, " + w + ", which is no longer running";
}

bool exists(const char* path) {
  struct stat sb {};
  return ::stat(path, &sb) == 0;
}

}  // namespace

LockHolder parse_lock_text(const std::string& text) {
  LockHolder h;
  std::istringstream in(text);
  std::string key;
  while (in >> key) {
    if (key == "pid") {
      in >> h.pid;
    } else if (key == "host") {
      in >> h.host;
    } else if (key == "started") {
      std::string date, time;
      in >> date >> time;
      h.started = date + " " + time;
    } else {
      return {};
    }
    if (!in) return {};
  }
  if (h.host.empty()) return {};
  return h;
}

std::string lock_text(const LockHolder& h) {
  return "pid " + std::to_string(h.pid) + "\nhost " + h.host + "\nstarted " + h.started + "\n";
}

RunLock RunLock::acquire() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return RunLock(-1);  // a directory we cannot write to: nothing to protect
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      const LockHolder h = parse_lock_text(read_all(fd));
      ::close(fd);
      if (e == EWOULDBLOCK) {
        fatal_stop(std::string(kRunning) + "\n" +
                   (h.known() ? who(h) + ", which is still running"
                              : std::string("check.lock is held by a copy that is starting")));
      }
      // No locking on this file system: the holder's name is all there is to go by.
      if (h.known() && h.host == this_host()) {
        if (process_alive(h.pid))
          fatal_stop(std::string(kRunning) + "\n" + who(h) + ", which is still running");
        return RunLock(-1, taking_over(h));
      }
      if (h.known() && exists("check.dat"))
        fatal_stop(std::string(kRunning) + "\n" + who(h) +
                   "; this file system has no locks to tell whether it still runs: delete "
                   "check.lock to resume");
      return RunLock(-1);
    }
    // The file may have been deleted by its holder between our open and our lock: then
    // this lock guards nothing, and another copy may create the file anew. Start over.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::stat(kLockFile, &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      ::close(fd);
      continue;
    }
    // Nobody holds the lock, so whoever wrote the file is gone (killed, or an error stop):
    // it is taken over, unless its process still runs on this host without the lock.
    const std::string previous = read_all(fd);
    std::string note;
    if (!previous.empty()) {
      const LockHolder h = parse_lock_text(previous);
      if (h.known() && h.host == this_host() && h.pid != static_cast<long>(::getpid()) &&
          process_alive(h.pid)) {
        ::close(fd);
        fatal_stop(std::string(kRunning) + "\n" + who(h) +
                   ", which is still running without holding the lock: if it is not NORV, "
                   "delete check.lock");
      }
      note = taking_over(h);
    }
    LockHolder me;
    me.pid = static_cast<long>(::getpid());
    me.host = this_host();
    me.started = local_date_time(std::time(nullptr));
    const std::string text = lock_text(me);
    // What the lock says is for people; a failure to write it does not matter.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text.data(), text.size(), 0);
    return RunLock(fd, note);
  }
  return RunLock(-1);
}

RunLock::RunLock(RunLock&& other) noexcept : fd_(other.fd_), note_(std::move(other.note_)) {
  other.fd_ = -1;
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

void RunLock::release() {
  if (fd_ < 0) return;
  ::unlink(kLockFile);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace norv
