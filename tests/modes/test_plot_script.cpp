// The plotting companion script: a real plot-mode results file becomes a PNG with the
// maximum of the lower bound and the identified set reported, a real interval estimation a
// profile likelihood with its interval; a bootstrap file gets its standard errors; a file
// of another mode is refused in one line that names it. (tests/plot tests the rules on
// small hand-made files.)
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// The exit status of a run_script call.
int status_of(int rc) {
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// "2 to 4, 7 of 10": the 1-based numbers of the chosen grid points, neighbours as ranges,
// as the script prints them.
std::string grid_points(const std::vector<bool>& chosen) {
  std::string out;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!chosen[i] || (i > 0 && chosen[i - 1])) continue;
    std::size_t j = i;
    while (j + 1 < chosen.size() && chosen[j + 1]) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(i + 1);
    if (j > i) out += " to " + std::to_string(j + 1);
  }
  return out + " of " + std::to_string(chosen.size());
}

// The single line of a file, without its end; fails when there are several.
std::string one_line(const fs::path& p) {
  std::string text = norv_test::read_file(p);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find("Traceback"), std::string::npos) << text;
  return text;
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

// The script's report of a bootstrap file: each parameter b(j) with its mean and its standard
// error, which must be the expected one.
void expect_standard_errors(const std::string& out, const std::vector<double>& expected) {
  for (std::size_t j = 0; j < expected.size(); ++j) {
    const std::string label = "b(" + std::to_string(j + 1) + ")";
    const std::size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    double mean = 0, se = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + at + label.size(), "%lf %lf", &mean, &se), 2);
    EXPECT_NEAR(se, expected[j], 1e-7) << label;
  }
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

  // the identified set: the grid points whose upper bound reaches that maximum
  std::vector<bool> in_set;
  bool any = false;
  for (std::size_t k = 0; k < rows.size(); k += 2) {
    in_set.push_back(std::isfinite(rows[k + 1][0]) && rows[k + 1][0] >= rows[best][1]);
    any = any || in_set.back();
  }
  ASSERT_TRUE(any) << "the upper bound at the lower bound's maximum is below it";
  EXPECT_NE(out.find("\nidentified set of gamma: "), std::string::npos) << out;
  EXPECT_NE(out.find("(grid points " + grid_points(in_set) + ": upper bound >= "),
            std::string::npos)
      << out;

  // the same file asked for as another mode: refused, naming what it holds
  for (const char* other : {"interval", "bootstrap"}) {
    EXPECT_EQ(status_of(run_script(dir(), std::string(other) + " results.out other.png", out)), 1)
        << other;
    EXPECT_NE(one_line(dir() / "script.err").find("a likelihood plot (equilibrium_type P)"),
              std::string::npos)
        << other;
    EXPECT_FALSE(fs::exists(dir() / "other.png"));
  }
}

TEST_F(PlotScript, DrawsTheIntervalResultsOfARealRun) {
  norv_test::TinyRun s;
  s.parm.rho_type = "I";
  norv_test::write_inputs(dir(), s);
  const auto run = norv_test::run_norv(dir());
  ASSERT_TRUE(run.exited && run.status == 0) << norv_test::read_file(dir() / "stderr.txt");
  const auto rows = norv_test::read_rows(dir() / "results.out");
  ASSERT_EQ(rows.size(), 12u);

  std::string out;
  ASSERT_EQ(run_script(dir(), "interval results.out profile.png", out), 0)
      << norv_test::read_file(dir() / "script.err");
  expect_png(dir() / "profile.png");

  // the best of the rows with rho_e fixed (rows 3 to 12), and those within 1.92 of it
  std::size_t best = 2;
  for (std::size_t k = 2; k < rows.size(); ++k) {
    if (std::isfinite(rows[k][0]) && !(rows[k][0] <= rows[best][0])) best = k;
  }
  ASSERT_TRUE(std::isfinite(rows[best][0]));
  const std::size_t at = out.find("best log-likelihood: ");
  ASSERT_NE(at, std::string::npos) << out;
  double loglik = 0, rho = -1;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "best log-likelihood: %lf at rho_e = %lf", &loglik, &rho),
            2)
      << out;
  EXPECT_NEAR(loglik, rows[best][0], 1e-8 * std::abs(rows[best][0]));
  EXPECT_NEAR(rho, rows[best][2], 1e-9);
  std::vector<bool> inside;
  for (std::size_t k = 2; k < rows.size(); ++k) {
    inside.push_back(std::isfinite(rows[k][0]) && rows[k][0] >= rows[best][0] - 1.920729410347062);
  }
  EXPECT_NE(out.find("\n95% profile-likelihood interval of rho_e: "), std::string::npos) << out;
  EXPECT_NE(out.find("(grid points " + grid_points(inside) + ": log-likelihood >= "),
            std::string::npos)
      << out;

  // a PDF from the same file
  ASSERT_EQ(run_script(dir(), "interval results.out profile.pdf", out), 0)
      << norv_test::read_file(dir() / "script.err");
  EXPECT_EQ(norv_test::read_file(dir() / "profile.pdf").substr(0, 5), "%PDF-");

  // asked for as a likelihood plot: refused, naming what it holds
  EXPECT_EQ(status_of(run_script(dir(), "plot results.out bounds.png", out)), 1);
  EXPECT_NE(one_line(dir() / "script.err").find("12 rows of "), std::string::npos);
  EXPECT_NE(norv_test::read_file(dir() / "script.err").find("an interval estimation (rho_type I)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir() / "bounds.png"));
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
  expect_standard_errors(out, {std::sqrt(5.0 / 3.0), std::sqrt(1.0 / 12.0), 0.0});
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
  expect_standard_errors(out, {std::sqrt(2.0), 0.0});
}

TEST_F(PlotScript, RefusesAFileThatIsNotAPlot) {
  norv_test::write_file(dir() / "boot.out", " -10 1 2 3\r\n -11 2 2.5 3\r\n");
  std::string out;
  EXPECT_NE(run_script(dir(), "plot boot.out x.png", out), 0);
  EXPECT_FALSE(fs::exists(dir() / "x.png"));
  EXPECT_NE(one_line(dir() / "script.err").find("2 rows of 4 values"), std::string::npos);
}

}  // namespace
