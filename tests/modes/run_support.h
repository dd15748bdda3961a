#pragma once
// Running the real program on tiny data in a scratch directory: the data, parm.dat and the
// file of draws, a run (optionally killed when a file would pass a given size), and the
// files it leaves.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norv_test {

namespace fs = std::filesystem;

// Scratch space on a memory file system when there is one: the checkpoint writer syncs
// every save to disk, which would dominate the runtime of the many tiny estimations here.
inline fs::path scratch_root() {
  std::error_code ec;
  const fs::path shm = "/dev/shm";
  if (fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return fs::temp_directory_path();
}

inline fs::path scratch_dir(const std::string& name) {
  std::string clean = name;
  for (char& c : clean) {
    if (c == '/') c = '_';
  }
  const fs::path dir =
      scratch_root() / ("norv_" + clean + "_" + std::to_string(static_cast<long>(::getpid())));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Lines without their CR LF / LF ends, with the byte offset at which each begins.
struct Line {
  std::size_t offset;
  std::string text;
};
inline std::vector<Line> lines_with_offsets(const std::string& text) {
  std::vector<Line> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string t = text.substr(pos, end - pos);
    if (!t.empty() && t.back() == '\r') t.pop_back();
    out.push_back({pos, t});
    pos = end + 1;
  }
  return out;
}

// Every non-blank line of a results file as its reals.
inline std::vector<std::vector<double>> read_rows(const fs::path& p) {
  std::vector<std::vector<double>> rows;
  for (const Line& l : lines_with_offsets(read_file(p))) {
    std::istringstream is(l.text);
    std::vector<double> row;
    for (std::string item; is >> item;) {
      // strtod reads nan and inf, which an estimate on a degenerate sample can produce
      row.push_back(std::strtod(item.c_str(), nullptr));
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

inline int count_lines_starting(const std::string& log, const std::string& prefix) {
  int n = 0;
  for (const Line& l : lines_with_offsets(log)) n += l.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// A small deterministic generator (splitmix64) for the test data.
class TestRandom {
 public:
  explicit TestRandom(std::uint64_t seed) : s_(seed) {}
  double uniform() {  // in (0, 1)
    return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() {
    const double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t s_;
};

struct Settings {
  int maxgroupsize = 3;
  int nvar = 1;
  int nobs = 30;
  int numagg = 0;
  int nsim = 5;
  int nrestarts = 1;
  char simulator = 'H';
  char equilibrium = 'L';
  bool underreporting = false;
  bool bootstrap = false;
  bool load_draws = true;
  char rho_type = 'X';
  double fixed_rho = 0.0;
  bool fix_gamma = false;
  double fixed_gamma = 0.0;
  // Standard deviation of a shock shared by a group: the larger, the more alike the
  // choices within a group.
  double common_sd = 1.0;
  std::uint64_t seed = 11;
};

inline std::string parm_text(const Settings& s) {
  std::ostringstream o;
  auto logical = [](bool b) { return b ? "T" : "F"; };
  o << "NORV test settings\r\nmaxgroupsize\r\n" << s.maxgroupsize << "\r\n";
  o << "nvar\r\n" << s.nvar << "\r\nnobs\r\n" << s.nobs << "\r\nnumagg\r\n" << s.numagg << "\r\n";
  o << "nsim\r\n" << s.nsim << "\r\nnrestarts\r\n" << s.nrestarts << "\r\n";
  o << "simulator\r\n" << s.simulator << "\r\nequilibrium\r\n" << s.equilibrium << "\r\n";
  o << "underreporting\r\n" << logical(s.underreporting) << "\r\n";
  o << "bootstrap\r\n" << logical(s.bootstrap) << "\r\n";
  o << "load_draws\r\n" << logical(s.load_draws) << "\r\n";
  o << "rho_type\r\n" << s.rho_type << "\r\nfixed_rho\r\n" << s.fixed_rho << "\r\n";
  o << "fix_gamma\r\n" << logical(s.fix_gamma) << "\r\nfixed_gamma\r\n" << s.fixed_gamma << "\r\n";
  o << "datafile\r\ndata.dat\r\nlogfile\r\nnorv.log\r\nresultfile\r\nresults.out\r\n";
  o << "ufile\r\ndraws.dat\r\nbootstrap sample\r\nbootfile\r\nboot.dat\r\n";
  o << "fixedeffects\r\n0\r\n";
  return o.str();
}

// nobs observations with maxgroupsize - 1 friends each: member j of a group chooses 1 when
// 0.3 + 0.8 x_j + c + e_j > 0 (x_j, e_j standard normal, c the group's shock). A record
// holds the own choice, the friends' share of ones and the own x (plus further standard
// normal variables when nvar > 1).
inline std::string data_text(const Settings& s) {
  TestRandom r(s.seed);
  std::ostringstream o;
  o.precision(17);
  const int nfr = s.maxgroupsize - 1;
  for (int i = 0; i < s.nobs; ++i) {
    const double c = s.common_sd * r.normal();
    std::vector<double> xs(static_cast<std::size_t>(s.nvar));
    int own = 0, ones = 0;
    for (int j = 0; j <= nfr; ++j) {
      const double x = r.normal();
      const int choice = 0.3 + 0.8 * x + c + r.normal() > 0.0 ? 1 : 0;
      if (j == 0) {
        own = choice;
        xs[0] = x;
      } else {
        ones += choice;
      }
    }
    for (int k = 1; k < s.nvar; ++k) xs[static_cast<std::size_t>(k)] = r.normal();
    o << own << " " << static_cast<double>(ones) / nfr;
    for (double x : xs) o << " " << x;
    o << "\r\n";
  }
  return o.str();
}

inline std::string draws_text(const Settings& s) {
  TestRandom r(s.seed * 7919 + 3);
  std::ostringstream o;
  o.precision(17);
  for (int j = 0; j < s.nsim; ++j) {
    for (int k = 0; k < s.maxgroupsize; ++k) o << " " << r.uniform();
    o << "\r\n";
  }
  return o.str();
}

inline void write_inputs(const fs::path& dir, const Settings& s) {
  write_file(dir / "parm.dat", parm_text(s));
  write_file(dir / "data.dat", data_text(s));
  if (s.load_draws) write_file(dir / "draws.dat", draws_text(s));
}

struct RunOutcome {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
};

// Starts the program in dir and returns its process id (see run_norv); env holds
// NAME=value settings added to the program's environment.
inline pid_t start_norv(const fs::path& dir, long file_limit = 0,
                        const std::vector<std::string>& env = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    for (const std::string& e : env) {
      const std::size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (file_limit > 0) {
      const rlimit lim{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    std::FILE* out = std::freopen("stdout.txt", "w", stdout);
    std::FILE* err = std::freopen("stderr.txt", "w", stderr);
    if (out == nullptr || err == nullptr) ::_exit(121);
    ::execl(NORV_BINARY, NORV_BINARY, static_cast<char*>(nullptr));
    ::_exit(122);
  }
  return pid;
}

inline RunOutcome wait_norv(pid_t pid) {
  RunOutcome r;
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return r;
  if (WIFEXITED(st)) {
    r.exited = true;
    r.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    r.signal = WTERMSIG(st);
  }
  return r;
}

// Runs the program in dir; with file_limit > 0 the process is killed (SIGXFSZ) by the first
// write that would make any file it writes longer than file_limit bytes.
inline RunOutcome run_norv(const fs::path& dir, long file_limit = 0,
                           const std::vector<std::string>& env = {}) {
  return wait_norv(start_norv(dir, file_limit, env));
}

}  // namespace norv_test
