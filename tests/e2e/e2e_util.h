#pragma once
// Helpers for tests that run the real norv binary in a temporary directory: the directory
// itself, file reading and writing, a parm.dat builder and the run with its outcome.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norv_e2e {

namespace fs = std::filesystem;

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "norv_test_XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs each test of a fixture in its own temporary directory: the program reads and writes
// its files in the current directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  TempDir dir_;
  fs::path old_;
};

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The 44 records of parm.dat; each value is given as text, exactly as written to the file.
struct Parm {
  std::string maxgroupsize = "3";
  std::string nvar = "2";
  std::string nobs = "5";
  std::string numagg = "0";
  std::string nsim = "4";
  std::string nrestarts = "1";
  std::string simulator = "G";
  std::string equilibrium = "L";
  std::string underreporting = "F";
  std::string bootstrap = "F";
  std::string load_draws = "F";
  std::string rho_type = "X";
  std::string fixed_rho = "0.0";
  std::string fix_gamma = "F";
  std::string fixed_gamma = "0.0";
  std::string datafile = "data.dat";
  std::string logfile = "norv.log";
  std::string resultfile = "results.dat";
  std::string ufile = "u.dat";
  std::string bootfile = "boot.dat";
  std::string fixedeffects = "0";
  int records = 44;  // fewer to write a truncated file

  std::string text() const {
    const std::vector<std::string> lines = {"NORV parameter file",
                                            "Largest group size (0: from data)",
                                            maxgroupsize,
                                            "Number of explanatory variables",
                                            nvar,
                                            "Number of observations",
                                            nobs,
                                            "Number of aggregate variables",
                                            numagg,
                                            "Number of simulation draws",
                                            nsim,
                                            "Number of DFP searches (0: annealing)",
                                            nrestarts,
                                            "Simulator (G or H)",
                                            simulator,
                                            "Equilibrium type (L H R B M P)",
                                            equilibrium,
                                            "Underreporting correction",
                                            underreporting,
                                            "Bootstrap",
                                            bootstrap,
                                            "Load draws",
                                            load_draws,
                                            "rho type (X E F I)",
                                            rho_type,
                                            "Fixed rho",
                                            fixed_rho,
                                            "Fix gamma",
                                            fix_gamma,
                                            "Fixed gamma",
                                            fixed_gamma,
                                            "Data file",
                                            datafile,
                                            "Log file",
                                            logfile,
                                            "Results file",
                                            resultfile,
                                            "Draws file",
                                            ufile,
                                            "Bootstrap sample",
                                            "file name",
                                            bootfile,
                                            "Fixed effects",
                                            fixedeffects};
    std::string out;
    for (int i = 0; i < records && i < static_cast<int>(lines.size()); ++i) {
      out += lines[static_cast<std::size_t>(i)] + "\r\n";
    }
    return out;
  }
};

// Standard error without the progress lines (banner, searches, stages, steps, replications,
// the resume notice), which tests of messages leave aside.
inline std::string strip_progress(const std::string& err) {
  static const char* const kProgress[] = {"NORV 1.1 in ",
                                          "search ",
                                          "annealing stage ",
                                          "replication ",
                                          "bounds step ",
                                          "plot step ",
                                          "interval step ",
                                          "Resuming the interrupted run",
                                          "Removing the interrupted run"};
  std::string out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(pos, end - pos);
    bool progress = false;
    for (const char* p : kProgress) progress = progress || line.rfind(p, 0) == 0;
    if (!progress) out += line;
    pos = end;
  }
  return out;
}

struct Outcome {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the real program in the directory (no arguments, no input).
inline Outcome run_norv(const fs::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(NORV_BINARY) +
                          "' </dev/null >norv_stdout.txt 2>norv_stderr.txt";
  const int raw = std::system(cmd.c_str());
  Outcome o;
  o.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
  o.out = read_file(dir / "norv_stdout.txt");
  o.err = strip_progress(read_file(dir / "norv_stderr.txt"));
  return o;
}

// The standard-error text of a fatal stop with this message.
inline std::string stop_text(const std::string& message) {
  return "STOP: " + message + "\n";
}

}  // namespace norv_e2e
