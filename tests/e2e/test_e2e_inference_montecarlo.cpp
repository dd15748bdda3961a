// Two statistical claims of the inference, checked over seeded data sets with the real
// programs: the likelihood-ratio test of no peer effect holds its size where there is none,
// and the standard errors with the draws' own noise (--simulation-error) match the spread
// of the estimates and cover the truth 95% of the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/load_data.h"
#include "support/build.h"
#include "support/csv_table.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/parallel.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using norv_test::Outcome;

using InferenceMonteCarlo = norv_test::InTempDir;

constexpr double kZ975 = 1.959963985;

// Simulates data set k into dir with these arguments and estimates it there with seed k on
// one thread; the table's row.
norv_test::CsvTable estimate(int k, const fs::path& dir, const std::string& data,
                             const std::vector<std::string>& options) {
  const std::string seed = std::to_string(k);
  const Outcome sim = norv_test::run_simulate(dir, "--seed " + seed + " " + data);
  if (!sim.exited || sim.status != 0) throw std::runtime_error("norv-simulate failed: " + sim.err);
  std::vector<std::string> args{"--seed", seed, "--threads", "1"};
  args.insert(args.end(), options.begin(), options.end());
  const Outcome est = norv_test::run_program(NORV_BINARY, args, dir);
  if (!est.exited || est.status != 0) throw std::runtime_error("norv failed: " + est.err);
  norv_test::CsvTable t = norv_test::read_csv(dir / "results.dat.csv");
  if (t.rows.size() != 1) throw std::runtime_error("the table has not one row");
  return t;
}

// 200 data sets of 1000 groups of three without a peer effect (gamma 0; rho_x = rho_e 0.3,
// constant -0.2, coefficients 0.5 and -0.5), 200 draws, three DFP searches; --lr-test
// gamma on each. The test rejects at 5% when its p-value is below 0.05 (the statistic above
// 2.7055, the 90% point of chi2(1)). The binomial error of a rate of 5% over 200 data sets
// is 1.54%; the test allows two of them. Measured: 11 of 200 rejected (5.5%); at 10%, 12.5%;
// the estimate at gamma's limit in 47% (half the time, as the boundary distribution says).
// Over data sets 1 to 400: 6.25% and 12.25%. 1 min 40 s on 14 CPUs.
//
// With fewer draws the test rejects more often than it should, for the draws' own noise,
// which the likelihood-ratio statistic, like the standard errors, does not see: over 400
// data sets 11.75% at 30 draws, 7.5% at 100 (and 8% at 100 draws and 3000 groups).
TEST_F(InferenceMonteCarlo, TheTestOfNoPeerEffectHoldsItsSize) {
  if (norv_test::kSanitized) {
    GTEST_SKIP() << "runs 400 estimations on 1000 observations; it runs in the optimised build";
  }
  constexpr int kDataSets = 200;
  std::vector<double> p(kDataSets), gamma(kDataSets);
  const std::vector<std::string> failures = norv_test::for_each_in_parallel(kDataSets, [&](int i) {
    const norv_test::CsvTable t =
        estimate(i + 1, subdir("set" + std::to_string(i + 1)),
                 "--nobs 1000 --fixed-group 3 --nvar 2 --numagg 0 --gamma 0 --nsim 200",
                 {"--lr-test", "gamma"});
    p[i] = std::stod(t.field(0, "lr_pvalue"));
    gamma[i] = std::stod(t.field(0, "gamma"));
  });
  for (int i = 0; i < kDataSets; ++i) ASSERT_EQ(failures[i], "") << "data set " << i + 1;
  int rejected = 0, at_limit = 0;
  for (int i = 0; i < kDataSets; ++i) {
    rejected += p[i] < 0.05 ? 1 : 0;
    at_limit += gamma[i] <= 0.001 + 0x1p-13 ? 1 : 0;
  }
  const double rate = static_cast<double>(rejected) / kDataSets;
  const double binomial = std::sqrt(0.05 * 0.95 / kDataSets);
  EXPECT_NEAR(rate, 0.05, 2.0 * binomial)
      << rejected << " of " << kDataSets << " rejected; gamma at its limit in " << at_limit;
}

// 200 data sets of 1000 groups of four (rho_x = rho_e 0.3, gamma 1, constant -0.2, one
// aggregate and two individual variables with coefficients 0.5, -0.5, 0.5), 50 draws, three
// DFP searches, --simulation-error (10 draw sets). For every parameter the mean total
// standard error sqrt(se_robust^2 + se_sim^2) must lie between 0.9 and 1.1 times the spread
// of the estimates (whose relative sampling error is 5%), and the 95% interval by it must
// cover the truth within two binomial errors (1.54% each) of 95%. Measured:
//   parameter  sd      robust SE  ratio  coverage   total SE  ratio  coverage
//   rho_x      0.0798  0.0716     0.897  0.935      0.0807    1.011  0.960
//   gamma      0.2021  0.1809     0.895  0.930      0.2003    0.991  0.955
//   constant   0.0962  0.0849     0.883  0.920      0.0918    0.955  0.935
//   x1         0.0419  0.0399     0.954  0.935      0.0411    0.981  0.945
//   x2         0.0539  0.0530     0.982  0.940      0.0531    0.985  0.940
//   x3         0.0550  0.0530     0.963  0.940      0.0531    0.966  0.940
// About 2 minutes on 14 CPUs (8 seconds a data set, of which the draw sets take 3.5).
TEST_F(InferenceMonteCarlo, TheTotalStandardErrorsMatchTheSpreadAndCover) {
  if (norv_test::kSanitized) {
    GTEST_SKIP() << "runs 200 estimations on 1000 observations; it runs in the optimised build";
  }
  constexpr int kDataSets = 200;
  const std::vector<std::string> names{"rho_x", "gamma", "constant", "x1", "x2", "x3"};
  const std::vector<double> truth{0.3, 1.0, -0.2, 0.5, -0.5, 0.5};
  const std::size_t np = names.size();
  std::vector<std::vector<double>> est(np, std::vector<double>(kDataSets)), robust = est,
                                                                            total = est;
  const std::vector<std::string> failures = norv_test::for_each_in_parallel(kDataSets, [&](int i) {
    const norv_test::CsvTable t =
        estimate(i + 1, subdir("set" + std::to_string(i + 1)),
                 "--nobs 1000 --fixed-group 4 --nsim 50", {"--simulation-error"});
    for (std::size_t k = 0; k < np; ++k) {
      est[k][i] = std::stod(t.field(0, names[k]));
      robust[k][i] = std::stod(t.field(0, names[k] + "_se_robust"));
      total[k][i] = std::stod(t.field(0, names[k] + "_se_total"));
    }
  });
  for (int i = 0; i < kDataSets; ++i) ASSERT_EQ(failures[i], "") << "data set " << i + 1;

  const double binomial = std::sqrt(0.05 * 0.95 / kDataSets);
  std::ostringstream figures;
  figures << "parameter, sd, robust SE, ratio, coverage, total SE, ratio, coverage\n";
  for (std::size_t k = 0; k < np; ++k) {
    auto coverage = [&](const std::vector<double>& se) {
      int in = 0;
      for (int i = 0; i < kDataSets; ++i) in += std::fabs(est[k][i] - truth[k]) <= kZ975 * se[i];
      return static_cast<double>(in) / kDataSets;
    };
    const double sd = norv_test::standard_deviation(est[k]);
    const double ratio = norv_test::mean(total[k]) / sd;
    figures << names[k] << ", " << sd << ", " << norv_test::mean(robust[k]) << ", "
            << norv_test::mean(robust[k]) / sd << ", " << coverage(robust[k]) << ", "
            << norv_test::mean(total[k]) << ", " << ratio << ", " << coverage(total[k]) << "\n";
    EXPECT_GE(ratio, 0.9) << names[k];
    EXPECT_LE(ratio, 1.1) << names[k];
    EXPECT_NEAR(coverage(total[k]), 0.95, 2.0 * binomial) << names[k];
  }
  if (HasFailure()) std::cout << figures.str();
}

// The draws' noise by Newton steps with the estimate's Hessian held fixed, against full
// re-estimation (three DFP searches and the polish) on the same draw sets: data set 3 of the
// test above, its 10 draw sets rebuilt from the shifts the log gives and loaded as the file
// of draws. The two must agree within the figures' own error, the relative sampling error
// of a standard deviation of 10 estimates, 1/sqrt(18) = 24%, and each draw set's two
// estimates within as much of SE_sim. Measured: the two SE_sim agree within 1.6% for every
// parameter (rho_x 0.0428 by Newton steps, 0.0425 by full re-estimation; gamma 0.0934 and
// 0.0928), and each draw set's two estimates within 9% of SE_sim. 5 seconds on 14 CPUs.
TEST_F(InferenceMonteCarlo, NewtonStepsAgreeWithFullReestimationOnTheSameDrawSets) {
  if (norv_test::kSanitized) {
    GTEST_SKIP() << "runs 11 estimations on 1000 observations; it runs in the optimised build";
  }
  const std::string data = "--seed 3 --nobs 1000 --fixed-group 4 --nsim 50 --draws";
  const fs::path main_dir = subdir("estimate");
  ASSERT_EQ(norv_test::run_simulate(main_dir, data).status, 0);
  ASSERT_EQ(
      norv_test::run_program(NORV_BINARY, {"--seed", "3", "--simulation-error"}, main_dir).status,
      0);
  // Each draw set's shift and its estimate by the Newton steps.
  const std::vector<std::string> log = norv_test::read_lines(main_dir / "norv.log");
  std::vector<double> shifts;
  std::vector<std::vector<double>> newton;
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].rfind(" Draw set: ", 0) != 0) continue;
    shifts.push_back(std::stod(log[i].substr(log[i].find("shift:") + 6)));
    newton.push_back(norv_test::values_after(log[i + 1], " b is: ").at(0));
  }
  const int k = static_cast<int>(shifts.size());
  ASSERT_EQ(k, 10);

  std::vector<std::vector<double>> full(static_cast<std::size_t>(k));
  const std::vector<std::string> failures = norv_test::for_each_in_parallel(k, [&](int j) {
    const fs::path d = subdir("drawset" + std::to_string(j + 1));
    if (norv_test::run_simulate(d, data).status != 0) throw std::runtime_error("simulate");
    const std::vector<double> u = norv::shifted_halton_draws(50, 4, shifts[j]);
    std::string text;
    for (std::size_t r = 0; r < 50; ++r) {
      for (std::size_t m = 0; m < 4; ++m) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.17g", u[r * 4 + m]);
        text += buf;
      }
      text += "\r\n";
    }
    norv_test::write_file(d / "draws.dat", text);
    const Outcome o = norv_test::run_program(NORV_BINARY, {"--seed", "3", "--threads", "1"}, d);
    if (o.status != 0) throw std::runtime_error("norv: " + o.err);
    full[j] = norv_test::read_rows(d / "results.dat").at(0);
    full[j].erase(full[j].begin());  // the log-likelihood
  });
  for (int j = 0; j < k; ++j) ASSERT_EQ(failures[j], "") << "draw set " << j + 1;

  const std::vector<std::string> names{"rho_x", "gamma", "constant", "x1", "x2", "x3"};
  std::ostringstream figures;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<double> a, b;
    for (int j = 0; j < k; ++j) {
      a.push_back(newton[j][i]);
      b.push_back(full[j][i]);
    }
    const double se_newton = norv_test::standard_deviation(a);
    const double se_full = norv_test::standard_deviation(b);
    EXPECT_NEAR(se_newton / se_full, 1.0, 1.0 / std::sqrt(2.0 * (k - 1))) << names[i];
    double largest = 0.0;
    for (int j = 0; j < k; ++j) largest = std::max(largest, std::fabs(a[j] - b[j]));
    EXPECT_LT(largest, 0.24 * se_full) << names[i];
    figures << names[i] << ": SE_sim " << se_newton << " (Newton), " << se_full
            << " (full); largest difference " << largest << "\n";
  }
  if (HasFailure()) std::cout << figures.str();
}

}  // namespace
