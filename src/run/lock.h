#pragma once
// check.lock: marks a directory in which NORV is running. It is taken atomically when the
// program starts, before any file is written, and held for the whole execution: the file
// carries an flock(2) lock (which the kernel drops when the holder dies, and which works
// across the hosts of a network file system) and names its holder (pid, host, start).
//
// A lock file left by a holder that is gone (killed, or stopped by an error after saving a
// checkpoint) still protects that checkpoint: the program refuses to resume it
// until the user deletes check.lock. Without check.dat such a file is just replaced.
#include <string>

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
  // created is run without a lock. take_over: the user has said what to do with the
  // checkpoint (resume it, or remove it), so a lock whose holder is gone no longer
  // protects it.
  static RunLock acquire(bool take_over = false);

  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&&) = delete;
  RunLock(const RunLock&) = delete;
  ~RunLock();

  // The end of the execution: deletes check.lock, then lets go of it.
  void release();
  // The execution stops on an error. A checkpoint this execution saved keeps its lock, as
  // after a kill (the user deletes it to resume); otherwise nothing is left behind.
  void release_on_stop(bool saved_checkpoint);

 private:
  explicit RunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norv
