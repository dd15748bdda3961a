// The plotting companion script: a real plot-mode results file becomes a PNG with the
// maximum of the lower bound reported; a bootstrap file gets its standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(NORV_SOURCE_DIR) + "/tools/plot/plot_results.py";

// The first interpreter that has matplotlib; empty when none has.
const std::string& python_with_matplotlib() {
  static const std::string found = [] {
    for (const char* py : {"python3", "/usr/bin/python3"}) {
      const std::string cmd = std::string(py) + " -c 'import matplotlib' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(py);
    }
    return std::string();
  }();
  return found;
}

// Runs the script with the arguments in dir; returns the exit status, stdout in out.
int run_script(const fs::path& dir, const std::string& args, std::string& out) {
  const std::string cmd = "cd '" + dir.string() + "' && " + python_with_matplotlib() + " '" +
                          kScript + "' " + args + " >script.out 2>script.err";
  const int rc = std::system(cmd.c_str());
  out = norv_test::read_file(dir / "script.out");
  return rc;
}

// PNG signature, then an IHDR chunk with a non-zero size.
void expect_png(const fs::path& p) {
  const std::string b = norv_test::read_file(p);
  ASSERT_GT(b.size(), 33u) << p;
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 24) |
           (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  EXPECT_GT(be32(16), 0u);
  EXPECT_GT(be32(20), 0u);
}

class PlotScript : public norv_test::InTempDir {
 protected:
  void SetUp() override {
    if (python_with_matplotlib().empty()) GTEST_SKIP() << "no python3 with matplotlib";
    norv_test::InTempDir::SetUp();
  }
};

TEST_F(PlotScript, DrawsThePlotModeResultsOfARealRun) {
  norv_test::TinyRun s;
  s.parm.equilibrium = "P";
  norv_test::write_inputs(dir(), s);
  const auto run = norv_test::run_norv(dir());
  ASSERT_TRUE(run.exited && run.status == 0) << run.err;
  const auto rows = norv_test::read_rows(dir() / "results.out");
  ASSERT_EQ(rows.size(), 20u);

  std::string out;
  ASSERT_EQ(run_script(dir(), "plot results.out bounds.png", out), 0)
      << norv_test::read_file(dir() / "script.err");
  expect_png(dir() / "bounds.png");

  // the reported maximum is that of the odd records' log-likelihoods
  std::size_t best = 0;
  for (std::size_t k = 0; k < rows.size(); k += 2) {
    if (rows[k][1] > rows[best][1]) best = k;
  }
  double loglik = 0, gamma = -1;
  ASSERT_EQ(
      std::sscanf(out.c_str(), "maximum of the lower bound: %lf at gamma = %lf", &loglik, &gamma),
      2)
      << out;
  EXPECT_NEAR(loglik, rows[best][1], 1e-8 * std::abs(rows[best][1]));
  EXPECT_NEAR(gamma, rows[best][0], 1e-9);
}

TEST_F(PlotScript, BootstrapHistogramsWithStandardErrors) {
  // parameters 1..4, constant 2 / 2.5 alternating, 3: s.e. sqrt(5/3), sqrt(1/12), 0
  norv_test::write_file(dir() / "boot.out",
                        " -10 1 2 3\r\n -11 2 2.5 3\r\n -12 3 2 3\r\n -9 4 2.5 3\r\n");
  std::string out;
  ASSERT_EQ(run_script(dir(), "bootstrap boot.out hist.png", out), 0)
      << norv_test::read_file(dir() / "script.err");
  expect_png(dir() / "hist.png");
  EXPECT_NE(out.find("4 replications"), std::string::npos) << out;
  const double expected[] = {std::sqrt(5.0 / 3.0), std::sqrt(1.0 / 12.0), 0.0};
  for (int j = 0; j < 3; ++j) {
    const std::string label = "b(" + std::to_string(j + 1) + ")";
    const std::size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    double mean = 0, se = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + at + label.size(), "%lf %lf", &mean, &se), 2);
    EXPECT_NEAR(se, expected[j], 1e-7) << label;
  }
}

// A failed estimation leaves NaN or Infinity in its record (as the program writes them):
// the point is no maximum, and the replication counts in no standard error.
TEST_F(PlotScript, NonFiniteValuesAreLeftOut) {
  norv_test::write_file(dir() / "plot.out",
                        "  0.0000000000000000E+00                     NaN\r\n"
                        "  -4.0000000000000000\r\n"
                        "   0.5000000000000000  -6.0000000000000000\r\n"
                        "  -3.0000000000000000\r\n"
                        "   1.0000000000000000  -5.5000000000000000\r\n"
                        "                     NaN\r\n");
  std::string out;
  ASSERT_EQ(run_script(dir(), "plot plot.out bounds.png", out), 0)
      << norv_test::read_file(dir() / "script.err");
  expect_png(dir() / "bounds.png");
  EXPECT_NE(out.find("maximum of the lower bound: -5.5 at gamma = 1"), std::string::npos) << out;

  // rows 2 and 4 failed; the rest give s.e. sqrt(2) and 0
  norv_test::write_file(dir() / "boot.out",
                        " -10 1 2\r\n -11 NaN 2\r\n -12 3 2\r\n -9 4 Infinity\r\n");
  ASSERT_EQ(run_script(dir(), "bootstrap boot.out hist.png", out), 0)
      << norv_test::read_file(dir() / "script.err");
  expect_png(dir() / "hist.png");
  EXPECT_NE(out.find("2 replications\n"), std::string::npos) << out;
  const double expected[] = {std::sqrt(2.0), 0.0};
  for (int j = 0; j < 2; ++j) {
    const std::string label = "b(" + std::to_string(j + 1) + ")";
    const std::size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    double mean = 0, se = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + at + label.size(), "%lf %lf", &mean, &se), 2);
    EXPECT_NEAR(se, expected[j], 1e-7) << label;
  }
}

TEST_F(PlotScript, RefusesAFileThatIsNotAPlot) {
  norv_test::write_file(dir() / "boot.out", " -10 1 2 3\r\n -11 2 2.5 3\r\n");
  std::string out;
  EXPECT_NE(run_script(dir(), "plot boot.out x.png", out), 0);
  EXPECT_FALSE(fs::exists(dir() / "x.png"));
}

}  // namespace
