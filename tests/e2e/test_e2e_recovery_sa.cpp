// Parameter recovery by simulated annealing under the high-activity rule with the GHK/CFS
// hybrid: the real simulator writes data with known parameters and a fixed file of draws,
// the real program estimates them, and the estimate must land near the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/build.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using norv_test::kSanitized;

const std::vector<std::string> kNames{"rho_x", "gamma", "constant", "beta1", "beta2"};
const std::vector<double> kTruth{0.3, 0.8, -0.2, 0.6, -0.4};
const std::vector<double> kTolerance{0.33, 0.75, 0.52, 0.12, 0.12};

// What one estimation on the sample found: its estimate, and each check that chance can
// fail (none when it passed).
struct Try {
  std::string estimate;
  std::vector<std::string> misses;
};

// Simulates the sample into dir (the same files every time: the simulator's seed is
// fixed) and estimates it there with the annealer's stream seeded by seed. What chance
// cannot explain (a failed run, a results file without its one row) fails the test at once.
void estimate_once(const fs::path& dir, int seed, Try& t) {
  const norv_test::Outcome simulated = norv_test::run_simulate(
      dir,
      "--nobs 3000 --nvar 2 --numagg 0 --fixed-group 3 --nsim 400 --draws --rho-x 0.3"
      " --rho-e 0.3 --gamma 0.8 --constant -0.2 --beta 0.6,-0.4 --rule H --parm-rule H"
      " --simulator H --searches 0 --seed 6");
  ASSERT_TRUE(simulated.exited && simulated.status == 0) << simulated.err;
  norv_test::write_file(dir / "parmsa.dat",
                        "SA tuning\r\nns\r\n5\r\nnt\r\n2\r\nt\r\n20.0\r\nrt\r\n0.5\r\n"
                        "eps\r\n0.1\r\n");
  const norv_test::Outcome out =
      norv_test::run_norv(dir, {.env = {"NORV_SEED=" + std::to_string(seed)}});
  ASSERT_TRUE(out.exited && out.status == 0) << out.err;

  // The annealer ended by its convergence test, not by the evaluation budget.
  const std::string log = norv_test::read_file(dir / "norv.log");
  if (log.find("  SA ACHIEVED TERMINATION CRITERIA. IER = 0. ") == std::string::npos)
    t.misses.push_back("the log does not say the annealer met its termination criteria");
  if (log.find("  TOO MANY FUNCTION EVALUATIONS") != std::string::npos)
    t.misses.push_back("the annealer ran out of function evaluations");

  const auto rows = norv_test::read_rows(dir / "results.dat");
  ASSERT_EQ(rows.size(), 1U);
  ASSERT_EQ(rows[0].size(), 6U);  // log-likelihood, rho_x, gamma, constant, coefficients
  std::ostringstream estimate;
  estimate << "log-likelihood " << rows[0][0];
  for (std::size_t i = 0; i < kTruth.size(); ++i) {
    const double got = rows[0][i + 1];
    estimate << ", " << kNames[i] << " " << got;
    if (!(std::abs(got - kTruth[i]) <= kTolerance[i])) {  // as EXPECT_NEAR: NaN is never near
      std::ostringstream miss;
      miss << "parameter " << i + 1 << " (" << kNames[i] << ") is " << got << ", more than "
           << kTolerance[i] << " from " << kTruth[i];
      t.misses.push_back(miss.str());
    }
  }
  t.estimate = estimate.str();
}

std::string report(int number, const Try& t) {
  std::ostringstream r;
  r << "try " << number << ": " << (t.estimate.empty() ? "no estimate" : t.estimate);
  for (const std::string& m : t.misses) r << "\n    " << m;
  return r.str();
}

using RecoveryEndToEnd = norv_test::InTempDir;

// 3000 groups of three, rho_x = rho_e = 0.3, gamma = 0.8, constant -0.2, coefficients
// (0.6, -0.4), the high-activity equilibrium, 400 draws read from the file.
//
// The hybrid's likelihood is a step function of the parameters and, on this data, has a
// long ridge along which rho_x, gamma and the constant trade off (rho_x down, gamma up,
// constant down), with a secondary maximum near rho_x = 0, gamma = 1.4. Two settings
// matter for that:
// - The draws. With 50 draws the simulated log-likelihood of one sample was -4256 at
//   (rho_x, gamma, constant) = (0.0, 1.56, -0.73), where 400 or 2000 draws give -4385,
//   against about -4360 at the truth for all three: the annealer then finds that spurious
//   peak. 400 draws remove it.
// - The starting temperature. Started at t = 1 the annealer stayed on the secondary
//   maximum in two of four samples, at a log-likelihood 13 to 20 below the truth's. The
//   ridge's dips are 5 to 25 log-likelihood units deep on 3000 observations, so t = 20
//   lets the first stages cross them; halving it per stage (rt 0.5) gives about 0.02 after
//   ten stages, where only moves worth a few hundredths are still refused. eps = 0.1 ends
//   the run once four stage ends agree to a tenth, well below one standard error's change
//   of the log-likelihood (about 0.5). ns = 5 and nt = 2 (50 evaluations per stage) keep
//   the run to about 13 stages, some 650 evaluations, 20 to 30 seconds.
//
// Monte Carlo with these settings, simulator seeds 1 to 8 (one annealing run each):
//   rho_x     mean 0.244  sd 0.090  largest distance from the truth 0.215
//   gamma     mean 0.947  sd 0.200  largest distance 0.474
//   constant  mean -0.295 sd 0.140  largest distance 0.339
//   beta1     mean 0.606  sd 0.031  largest distance 0.053
//   beta2     mean -0.409 sd 0.028  largest distance 0.053
// Gamma drifts up and rho_x down along the ridge, as under the low rule with GHK. The
// tolerances are the mean's offset plus three standard deviations. The annealer's stream
// is seeded from the clock, so the same files give different estimates from run to run:
// six runs on this test's sample (seed 6) started at different times gave rho_x 0.253 to
// 0.300, gamma 0.826 to 0.926, constant -0.268 to -0.198, coefficients 0.564 to 0.585 and
// -0.391 to -0.375, log-likelihoods -4342.9 to -4340.2 (-4345.7 at the truth). The test
// seeds it, so that its outcome is the same on every run and machine.
TEST_F(RecoveryEndToEnd, AnnealingRecoversTheParametersUnderTheHighRuleWithTheHybrid) {
  if (kSanitized) {
    GTEST_SKIP() << "runs about 650 likelihood evaluations on 3000 observations; it runs in "
                    "the optimised build";
  }
  // A seed can still end off the top of the ridge by the bad luck of its moves alone. The
  // test passes when one of the estimations with seeds 1, 2 and 3 passes every check, the
  // checks as strict as for one.
  constexpr int kTries = 3;
  std::vector<std::string> reports;
  for (int number = 1; number <= kTries; ++number) {
    Try t;
    estimate_once(subdir("try" + std::to_string(number)), number, t);
    if (HasFatalFailure()) return;
    reports.push_back(report(number, t));
    if (t.misses.empty()) {
      if (number > 1) {
        std::cout << "Passed at try " << number << " of " << kTries << "; before it:\n";
        for (std::size_t i = 0; i + 1 < reports.size(); ++i) std::cout << reports[i] << "\n";
      }
      return;
    }
  }
  std::string all;
  for (const std::string& r : reports) all += r + "\n";
  ADD_FAILURE() << "all " << kTries << " tries failed:\n" << all;
}

}  // namespace
