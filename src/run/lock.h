#pragma once
// check.lock: marks a directory in which NORV is running. It is taken atomically when the
// program starts, before any file is written, and held for the whole execution: the file
// carries an flock(2) lock (which the kernel drops when the holder dies, and which works
// across the hosts of a network file system) and names its holder (pid, host, start).
//
// A lock file whose holder is gone (nobody holds its flock and, where it names this host,
// its process no longer exists: killed, or stopped by an error) is taken over, and the
// program says so; the checkpoint beside it is resumed.
#include <string>
#include <utility>

namespace norv {

inline constexpr const char* kLockFile = "check.lock";

// Who wrote a lock file: what its three lines say.
struct LockHolder {
  long pid = 0;
  std::string host;
  std::string started;  // "YYYY-MM-DD HH:MM:SS", local time
  bool known() const { return pid > 0; }
};

// The holder named in the text of a lock file (unknown when the text is not ours).
LockHolder parse_lock_text(const std::string& text);
// The lock file's text for this process.
std::string lock_text(const LockHolder& h);

class RunLock {
 public:
  // Takes check.lock, or stops with "ERROR: A copy of NORV is already running in this
  // directory" and a second line naming the holder. A directory where the file cannot be
  // created is run without a lock.
  static RunLock acquire();

  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  ~RunLock();

  // "Taking over check.lock, written by process ... which is no longer running" when the
  // lock was taken from a holder that is gone; "" otherwise.
  const std::string& taken_over() const { return note_; }

  // The end of the execution (or its stop): deletes check.lock, then lets go of it.
  void release();

 private:
  explicit RunLock(int fd, std::string note = "") : fd_(fd), note_(std::move(note)) {}
  int fd_ = -1;
  std::string note_;
};

}  // namespace norv
