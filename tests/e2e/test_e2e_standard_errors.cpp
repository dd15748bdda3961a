// The standard errors of an estimate against the spread of the estimates: the real
// simulator writes many data sets from the same parameters, the real program estimates
// each, and for every parameter the mean of the standard errors it reports must match the
// standard deviation of its estimates across the data sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/build.h"
#include "support/csv_table.h"
#include "support/parallel.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using norv_test::kSanitized;

constexpr int kDataSets = 200;
const std::vector<std::string> kNames{"rho_x", "gamma", "constant", "x1", "x2"};

// What one data set's run gave, or what went wrong with it.
struct Estimation {
  std::string failure;
  std::vector<double> estimate, se, se_robust;
};

// Simulates data set k into dir and estimates it there with seed k.
void estimate_data_set(int k, const fs::path& dir, Estimation& r) {
  const std::string seed = std::to_string(k);
  const norv_test::Outcome sim = norv_test::run_simulate(
      dir, "--seed " + seed +
               " --nobs 500 --fixed-group 3 --nvar 2 --numagg 0 --beta 0.5,-0.5 --nsim 50");
  if (!sim.exited || sim.status != 0) {
    r.failure = "norv-simulate failed: " + sim.err;
    return;
  }
  const norv_test::Outcome est =
      norv_test::run_program(NORV_BINARY, {"--seed", seed, "--threads", "1"}, dir);
  if (!est.exited || est.status != 0) {
    r.failure = "norv failed: " + est.err;
    return;
  }
  if (est.out.find("not available") != std::string::npos) {
    r.failure = "the summary says not available:\n" + est.out;
    return;
  }
  const norv_test::CsvTable table = norv_test::read_csv(dir / "results.dat.csv");
  if (table.rows.size() != 1) {
    r.failure = "the table has " + std::to_string(table.rows.size()) + " rows, not 1";
    return;
  }
  for (const std::string& name : kNames) {
    for (const std::string& column : {name, name + "_se", name + "_se_robust"}) {
      if (table.field(0, column).empty()) {
        r.failure = "no " + column + " in the table";
        return;
      }
    }
    r.estimate.push_back(std::stod(table.field(0, name)));
    r.se.push_back(std::stod(table.field(0, name + "_se")));
    r.se_robust.push_back(std::stod(table.field(0, name + "_se_robust")));
  }
}

using norv_test::mean;
using norv_test::standard_deviation;

using StandardErrorsEndToEnd = norv_test::InTempDir;

// 200 data sets of 500 groups of three, rho_x = rho_e = 0.3, gamma = 1, constant -0.2,
// coefficients (0.5, -0.5), the low-activity equilibrium; GHK with 50 draws generated from
// the seed, three DFP searches. Simulator seed and estimation seed k for data set k.
//
// A sample standard deviation of R estimates has a relative sampling error of about
// 1/sqrt(2(R - 1)), 5% for R = 200, so the 15% allowed is three of them. Measured
// (the figures the test checks; every run converged, none short of a Hessian):
//   parameter  mean    sd      classical SE  ratio   robust SE  ratio
//   rho_x      0.283   0.1241  0.1122        0.904   0.1139     0.918
//   gamma      1.031   0.2510  0.2348        0.935   0.2369     0.944
//   constant  -0.211   0.1130  0.1034        0.914   0.1043     0.922
//   x1         0.511   0.0765  0.0730        0.955   0.0731     0.956
//   x2        -0.506   0.0700  0.0729        1.042   0.0728     1.041
// 32 seconds on 16 CPUs in the optimised build (about 2.1 seconds per estimation).
// The standard errors fall a little short of the spread for rho_x, gamma and the constant,
// the three that trade off along the likelihood's ridge, for two reasons, both measured:
// - The draws come from each run's seed, so that the spread holds their noise, which no
//   standard error computed with the draws held fixed can show. 64 estimations of one data
//   set with different seeds spread by (0.028/0.122)^2 = 5% of rho_x's variance, 4% of
//   gamma's and 3% of the constant's, some 2% of the ratio; with 200 draws the classical
//   ratios are 0.927, 0.955, 0.931, 0.955 and 1.049.
// - The estimates of 500 groups are not quite normal (skewness up to 0.5, excess kurtosis
//   0.2 to 0.5 but for x1), which the standard deviation weighs: against the interquartile
//   range over 1.349 the classical ratios are 0.99, 1.00, 0.94, 0.94 and 1.01.
TEST_F(StandardErrorsEndToEnd, TheMeanStandardErrorMatchesTheSpreadOfTheEstimates) {
  if (kSanitized) {
    GTEST_SKIP() << "runs 200 estimations on 500 observations; it runs in the optimised build";
  }
  std::vector<Estimation> runs(kDataSets);
  std::vector<fs::path> dirs;
  for (int k = 1; k <= kDataSets; ++k) dirs.push_back(subdir("set" + std::to_string(k)));
  // As many estimations at once as there are CPUs, each on one thread.
  const std::vector<std::string> failures = norv_test::for_each_in_parallel(
      kDataSets, [&](int i) { estimate_data_set(i + 1, dirs[i], runs[i]); });
  for (int i = 0; i < kDataSets; ++i)
    if (!failures[i].empty()) runs[i].failure = failures[i];
  for (int i = 0; i < kDataSets; ++i)
    ASSERT_EQ(runs[i].failure, "") << "data set " << i + 1 << " (" << dirs[i].string() << ")";

  std::ostringstream figures;
  figures << "parameter, mean, sd, mean classical SE, ratio, mean robust SE, ratio\n";
  for (std::size_t p = 0; p < kNames.size(); ++p) {
    std::vector<double> estimate, se, se_robust;
    for (const Estimation& r : runs) {
      estimate.push_back(r.estimate[p]);
      se.push_back(r.se[p]);
      se_robust.push_back(r.se_robust[p]);
    }
    const double sd = standard_deviation(estimate);
    figures << kNames[p] << ", " << mean(estimate) << ", " << sd << ", " << mean(se) << ", "
            << mean(se) / sd << ", " << mean(se_robust) << ", " << mean(se_robust) / sd << "\n";
    EXPECT_NEAR(mean(se), sd, 0.15 * sd) << kNames[p] << ": classical";
    EXPECT_NEAR(mean(se_robust), sd, 0.15 * sd) << kNames[p] << ": robust";
  }
  if (HasFailure()) std::cout << figures.str();
}

}  // namespace
