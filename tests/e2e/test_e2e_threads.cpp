// The same estimation run by the real program with 1, 2, 3 and 8 threads (NORV_THREADS),
// each with the 4-lane and the 8-lane normal kernels (NORV_KERNELS; 8 lanes for AVX-512
// where the CPU has it): the log, the results file, standard error and a checkpoint saved
// mid-run are the same bytes. The clock is fixed (tests/support/faultfs.cpp), so that even the
// start times, the seed of the random stream and the checkpoint's start time agree.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using norv_test::read_file;

std::vector<std::string> environment(int threads, const std::string& kernels,
                                     std::vector<std::string> more = {}) {
  more.push_back("NORV_THREADS=" + std::to_string(threads));
  more.push_back("NORV_KERNELS=" + kernels);
  more.push_back("NORV_FAULT_TIME=1700000000");
  return norv_test::faults(more);
}

struct ThreadsCase {
  const char* name;
  char simulator;
  char equilibrium;
  int nrestarts;  // 0: annealing
  int maxgroupsize;
  bool underreporting;
};

class ThreadCounts : public norv_test::InTempDir,
                     public ::testing::WithParamInterface<ThreadsCase> {};

// Standard error without the banner, which states the thread count, and with the progress
// lines' elapsed times (of the machine's own clock) masked; standard output with the
// estimate's time masked.
std::string without_times(const std::string& text) {
  static const std::regex times("(elapsed|time) [0-9]+:[0-9][0-9]:[0-9][0-9]");
  return std::regex_replace(text, times, "$1 -");
}
std::string without_banner(const std::string& err) {
  return err.rfind("NORV ", 0) == 0 ? err.substr(err.find('\n') + 1) : err;
}

TEST_P(ThreadCounts, GiveTheSameFilesByteForByte) {
  const ThreadsCase& c = GetParam();
  norv_test::TinyRun s;
  s.parm.nobs = "90";
  s.parm.nsim = "8";
  s.parm.maxgroupsize = std::to_string(c.maxgroupsize);
  s.parm.simulator = std::string(1, c.simulator);
  s.parm.equilibrium = std::string(1, c.equilibrium);
  s.parm.nrestarts = std::to_string(c.nrestarts);
  s.parm.underreporting = c.underreporting ? "T" : "F";
  s.parm.nvar = "2";
  s.parm.load_draws = "T";
  s.parm.resultfile = "results.out";
  auto prepare = [&](const std::string& name) {
    const fs::path dir = subdir(std::string("threads_") + name);
    norv_test::write_inputs(dir, s);
    if (c.nrestarts == 0)
      norv_test::write_file(dir / "parmsa.dat",
                            "SA tuning\r\nns\r\n2\r\nnt\r\n2\r\nt\r\n2.0\r\nrt\r\n0.5\r\n"
                            "eps\r\n0.01\r\n");
    return dir;
  };

  // One thread: the reference, and the number of file-changing calls of the whole run.
  const fs::path ref = prepare("1");
  const auto out =
      norv_test::run_norv(ref, {.env = environment(1, "4", {"NORV_FAULT_COUNT=calls.txt"})});
  ASSERT_TRUE(out.exited && out.status == 0) << read_file(ref / "stderr.txt");
  const long calls = std::stol(read_file(ref / "calls.txt"));
  ASSERT_GT(calls, 20);
  const std::string log = read_file(ref / "norv.log");
  ASSERT_GT(norv_test::count_lines_starting(log, " loglikelihood is: "), 0);
  // Killed halfway through: the checkpoint then on disk.
  const fs::path ref_kill = prepare("1_killed");
  const auto killed = norv_test::run_norv(
      ref_kill, {.env = environment(1, "4", {"NORV_FAULT_KILL_AT=" + std::to_string(calls / 2)})});
  ASSERT_FALSE(killed.exited);
  ASSERT_TRUE(fs::exists(ref_kill / "check.dat"));

  const struct {
    int threads;
    const char* kernels;
  } runs[] = {{2, "4"}, {3, "4"}, {8, "4"}, {1, "8"}, {2, "8"}, {3, "8"}, {8, "8"}};
  for (const auto& [threads, kernels] : runs) {
    const std::string name = std::to_string(threads) + "_" + kernels;
    const std::string what = std::to_string(threads) + " threads, NORV_KERNELS=" + kernels;
    const fs::path dir = prepare(name);
    const auto o = norv_test::run_norv(dir, {.env = environment(threads, kernels)});
    ASSERT_TRUE(o.exited && o.status == 0) << what << ": " << read_file(dir / "stderr.txt");
    for (const char* f : {"norv.log", "results.out", "draws.dat"})
      EXPECT_EQ(read_file(dir / f), read_file(ref / f)) << what << ": " << f;
    EXPECT_EQ(without_times(without_banner(read_file(dir / "stderr.txt"))),
              without_times(without_banner(read_file(ref / "stderr.txt"))))
        << what;
    // The banner says the kernels and the threads.
    const std::string err = read_file(dir / "stderr.txt");
    const std::string banner = err.substr(0, err.find('\n'));
    EXPECT_EQ(banner.rfind("NORV 1.1 in ", 0), 0u) << banner;
    EXPECT_NE(banner.find(std::string(kernels) + "-lane "), std::string::npos) << banner;
    EXPECT_NE(
        banner.find(" " + std::to_string(threads) + (threads == 1 ? " thread, " : " threads, ")),
        std::string::npos)
        << banner;
    EXPECT_EQ(without_times(read_file(dir / "stdout.txt")),
              without_times(read_file(ref / "stdout.txt")))
        << what;
    const fs::path kdir = prepare(name + "_killed");
    norv_test::run_norv(kdir,
                        {.env = environment(threads, kernels,
                                            {"NORV_FAULT_KILL_AT=" + std::to_string(calls / 2)})});
    for (const char* f : {"check.dat", "norv.log"})
      EXPECT_EQ(read_file(kdir / f), read_file(ref_kill / f)) << what << ", killed: " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Estimations, ThreadCounts,
    ::testing::Values(ThreadsCase{"ghk_dfp", 'G', 'L', 1, 6, false},
                      ThreadsCase{"ghk_dfp_underreporting", 'G', 'L', 1, 5, true},
                      ThreadsCase{"hybrid_annealing_random", 'H', 'R', 0, 6, false},
                      ThreadsCase{"hybrid_bounds", 'H', 'B', 1, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
