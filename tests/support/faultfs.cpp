// Fault injection for end-to-end tests, loaded into the program with LD_PRELOAD. It sits
// between the program and the C library's file calls and, as the environment asks:
//   NORV_FAULT_FULL=name:bytes[,name:bytes...]  the file of that name (its last path
//       component) takes at most that many more bytes in all; a write past them writes
//       what still fits and then fails with ENOSPC, as on a full disk.
//   NORV_FAULT_KILL_AT=n  the process kills itself (SIGKILL) just before its n-th call
//       that changes a file: a write to a regular file, an open that creates or truncates,
//       unlink, remove, rename, truncate, ftruncate.
//   NORV_FAULT_SIGNAL=sig  with NORV_FAULT_KILL_AT, the process sends itself this signal
//       (a number) there instead; when it handles the signal, the call is then made.
//   NORV_FAULT_COUNT=path  at exit, writes the number of such calls to path.
//   NORV_FAULT_TRACE=path  writes one line per such call: its number, the call and the
//       file's name ("12 rename check.dat.tmp"); a write's line comes once it is made and
//       ends with the size of the file after it ("13 write norv.log 4096").
//   NORV_FAULT_TIME=seconds  time() returns this calendar time, so that two runs see the
//       same clock (the same seed, start times and checkpoint).
//   NORV_FAULT_DISK=bytes  the current directory is a disk of that many bytes: the regular
//       files in it (but the test's own, NORV_FAULT_DISK_SPARE, by default stdout.txt,
//       stderr.txt and trace) hold at most that much together, what a removed or replaced
//       file held is free again, and a write that would need more writes what fits and then
//       fails with ENOSPC.
//   NORV_FAULT_DISK_PEAK=path  at exit, writes the most the directory's files held to path.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kMaxFd = 4096;
constexpr int kMaxNames = 8;

struct Budget {
  char name[256];
  long long left;
};

Budget g_budgets[kMaxNames];
int g_nbudgets = -1;         // -1 until the environment is read
int g_fd_budget[kMaxFd];     // index into g_budgets + 1, 0 for none
char g_fd_name[kMaxFd][64];  // last path component of what the descriptor was opened as
int g_trace_fd = -1;
long long g_kill_at = 0;
int g_kill_signal = SIGKILL;
long long g_calls = 0;
const char* g_count_path = nullptr;
long long g_disk = -1;  // capacity of the directory, -1 for none
long long g_peak = 0;   // the most its files held
const char* g_peak_path = nullptr;
const char* g_spare = "stdout.txt,stderr.txt,trace";

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void read_environment() {
  if (g_nbudgets >= 0) return;
  g_nbudgets = 0;
  if (const char* k = std::getenv("NORV_FAULT_KILL_AT")) g_kill_at = std::atoll(k);
  if (const char* sig = std::getenv("NORV_FAULT_SIGNAL")) g_kill_signal = std::atoi(sig);
  g_count_path = std::getenv("NORV_FAULT_COUNT");
  if (const char* t = std::getenv("NORV_FAULT_TRACE")) {
    static auto f = real<int (*)(const char*, int, ...)>("open");
    g_trace_fd = f(t, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
  if (const char* d = std::getenv("NORV_FAULT_DISK")) g_disk = std::atoll(d);
  g_peak_path = std::getenv("NORV_FAULT_DISK_PEAK");
  if (const char* spare = std::getenv("NORV_FAULT_DISK_SPARE")) g_spare = spare;
  const char* full = std::getenv("NORV_FAULT_FULL");
  while (full != nullptr && *full != '\0' && g_nbudgets < kMaxNames) {
    const char* colon = std::strchr(full, ':');
    if (colon == nullptr) break;
    Budget& b = g_budgets[g_nbudgets++];
    const std::size_t n = static_cast<std::size_t>(colon - full) < sizeof b.name - 1
                              ? static_cast<std::size_t>(colon - full)
                              : sizeof b.name - 1;
    std::memcpy(b.name, full, n);
    b.name[n] = '\0';
    b.left = std::atoll(colon + 1);
    full = std::strchr(colon, ',');
    if (full != nullptr) ++full;
  }
}

// The trace's line of call number `call`; with a size (a write's) the file's size after it.
void trace(long long call, const char* op, const char* path, long long size = -1) {
  if (g_trace_fd < 0) return;
  static auto w = real<ssize_t (*)(int, const void*, size_t)>("write");
  char line[400];
  const int n =
      size < 0
          ? std::snprintf(line, sizeof line, "%lld %s %s\n", call, op, base_name(path))
          : std::snprintf(line, sizeof line, "%lld %s %s %lld\n", call, op, base_name(path), size);
  if (n > 0) (void)!w(g_trace_fd, line, static_cast<size_t>(n));
}

// One more file-changing call, its number; the one the test asked to die at is not made
// (nor, with another signal, made before the signal's handler has run). A write is traced
// by its caller, once made.
long long changing_call(const char* op, const char* path, bool traced_here = true) {
  read_environment();
  const long long call = ++g_calls;
  if (traced_here) trace(call, op, path);
  if (g_kill_at > 0 && call == g_kill_at) raise(g_kill_signal);
  return call;
}

const char* fd_name(int fd) {
  return fd >= 0 && fd < kMaxFd ? g_fd_name[fd] : "?";
}

void opened(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd) return;
  std::snprintf(g_fd_name[fd], sizeof g_fd_name[fd], "%s", base_name(path));
  g_fd_budget[fd] = 0;
  for (int i = 0; i < g_nbudgets; ++i)
    if (std::strcmp(base_name(path), g_budgets[i].name) == 0) g_fd_budget[fd] = i + 1;
}

bool changes_file(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) != 0;
}

bool regular_file(int fd) {
  struct stat sb {};
  return fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode);
}

struct CountAtExit {
  ~CountAtExit() {
    static auto f = real<FILE* (*)(const char*, const char*)>("fopen");
    if (g_count_path != nullptr) {
      if (FILE* out = f(g_count_path, "w")) {
        std::fprintf(out, "%lld\n", g_calls);
        std::fclose(out);
      }
    }
    if (g_peak_path != nullptr) {
      if (FILE* out = f(g_peak_path, "w")) {
        std::fprintf(out, "%lld\n", g_peak);
        std::fclose(out);
      }
    }
  }
} g_count_at_exit;

int do_open(const char* fn, int dirfd, const char* path, int flags, mode_t mode) {
  read_environment();
  if (changes_file(flags)) changing_call("create", path);
  int fd;
  if (dirfd == AT_FDCWD && std::strcmp(fn, "open") == 0) {
    static auto f = real<int (*)(const char*, int, ...)>("open");
    fd = f(path, flags, mode);
  } else if (std::strcmp(fn, "open64") == 0) {
    static auto f = real<int (*)(const char*, int, ...)>("open64");
    fd = f(path, flags, mode);
  } else if (std::strcmp(fn, "openat64") == 0) {
    static auto f = real<int (*)(int, const char*, int, ...)>("openat64");
    fd = f(dirfd, path, flags, mode);
  } else {
    static auto f = real<int (*)(int, const char*, int, ...)>("openat");
    fd = f(dirfd, path, flags, mode);
  }
  opened(fd, path);
  return fd;
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

bool spare(const char* name) {
  const std::size_t len = std::strlen(name);
  for (const char* p = g_spare; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    const std::size_t n = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
    if (n == len && std::strncmp(p, name, n) == 0) return true;
    p += n + (comma ? 1 : 0);
  }
  return false;
}

// What the directory's files hold now (the test's own aside).
long long disk_used() {
  long long used = 0;
  if (DIR* d = opendir(".")) {
    while (const dirent* e = readdir(d)) {
      struct stat sb {};
      if (spare(e->d_name) || stat(e->d_name, &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
      used += static_cast<long long>(sb.st_size);
    }
    closedir(d);
  }
  return used;
}

// How much of a write of n bytes to fd the disk takes: all of it, or what still fits.
size_t disk_allows(int fd, size_t n, off_t at, bool positioned) {
  // Descriptors the program did not open itself (standard output and error) are the test's.
  if (g_disk < 0 || fd == g_trace_fd || fd < 0 || fd >= kMaxFd || g_fd_name[fd][0] == '\0' ||
      spare(g_fd_name[fd]))
    return n;
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return n;
  const int flags = fcntl(fd, F_GETFL);
  const off_t pos = positioned                                ? at
                    : (flags >= 0 && (flags & O_APPEND) != 0) ? sb.st_size
                                                              : lseek(fd, 0, SEEK_CUR);
  const long long used = disk_used();
  const long long growth =
      std::max<long long>(0, static_cast<long long>(pos) + static_cast<long long>(n) - sb.st_size);
  const long long over = used + growth - g_disk;
  if (over <= 0) {
    if (used + growth > g_peak) g_peak = used + growth;
    return n;
  }
  return over >= static_cast<long long>(n) ? 0 : n - static_cast<size_t>(over);
}

ssize_t write_within_limits(int fd, const void* buf, size_t n, off_t at, bool positioned) {
  static auto w = real<ssize_t (*)(int, const void*, size_t)>("write");
  static auto pw = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (n > 0) {
    const size_t fits = disk_allows(fd, n, at, positioned);
    if (fits == 0) {
      errno = ENOSPC;
      return -1;
    }
    n = fits;
  }
  if (fd >= 0 && fd < kMaxFd && g_fd_budget[fd] > 0) {
    Budget& b = g_budgets[g_fd_budget[fd] - 1];
    if (b.left <= 0) {
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<long long>(n) > b.left) n = static_cast<size_t>(b.left);
    const ssize_t done = positioned ? pw(fd, buf, n, at) : w(fd, buf, n);
    if (done > 0) b.left -= done;
    return done;
  }
  return positioned ? pw(fd, buf, n, at) : w(fd, buf, n);
}

ssize_t limited_write(int fd, const void* buf, size_t n, off_t at, bool positioned) {
  read_environment();
  if (!regular_file(fd) || fd == g_trace_fd) return write_within_limits(fd, buf, n, at, positioned);
  const long long call = changing_call("write", fd_name(fd), false);
  const ssize_t done = write_within_limits(fd, buf, n, at, positioned);
  if (g_trace_fd >= 0) {
    const int saved = errno;
    struct stat sb {};
    trace(call, "write", fd_name(fd), fstat(fd, &sb) == 0 ? static_cast<long long>(sb.st_size) : 0);
    errno = saved;
  }
  return done;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return do_open("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return do_open("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return do_open("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return do_open("openat64", dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return do_open("open", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* how) {
  static auto f = real<FILE* (*)(const char*, const char*)>("fopen");
  if (how[0] == 'w') changing_call("create", path);
  return f(path, how);
}

FILE* fopen64(const char* path, const char* how) {
  static auto f = real<FILE* (*)(const char*, const char*)>("fopen64");
  if (how[0] == 'w') changing_call("create", path);
  return f(path, how);
}

ssize_t write(int fd, const void* buf, size_t n) {
  return limited_write(fd, buf, n, 0, false);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  return limited_write(fd, buf, n, at, true);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  return limited_write(fd, buf, n, at, true);
}

int unlink(const char* path) {
  static auto f = real<int (*)(const char*)>("unlink");
  changing_call("unlink", path);
  return f(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  static auto f = real<int (*)(int, const char*, int)>("unlinkat");
  changing_call("unlink", path);
  return f(dirfd, path, flags);
}

int remove(const char* path) {
  static auto f = real<int (*)(const char*)>("remove");
  changing_call("remove", path);
  return f(path);
}

int rename(const char* from, const char* to) {
  static auto f = real<int (*)(const char*, const char*)>("rename");
  changing_call("rename", from);
  return f(from, to);
}

int truncate(const char* path, off_t size) {
  static auto f = real<int (*)(const char*, off_t)>("truncate");
  changing_call("truncate", path);
  return f(path, size);
}

int ftruncate(int fd, off_t size) {
  static auto f = real<int (*)(int, off_t)>("ftruncate");
  changing_call("truncate", fd_name(fd));
  return f(fd, size);
}

time_t time(time_t* out) {
  static const char* fixed = std::getenv("NORV_FAULT_TIME");
  time_t t = 0;
  if (fixed != nullptr) {
    t = static_cast<time_t>(std::atoll(fixed));
  } else {
    static auto f = real<time_t (*)(time_t*)>("time");
    t = f(nullptr);
  }
  if (out != nullptr) *out = t;
  return t;
}

int close(int fd) {
  static auto f = real<int (*)(int)>("close");
  if (fd >= 0 && fd < kMaxFd) g_fd_budget[fd] = 0;
  return f(fd);
}

}  // extern "C"
