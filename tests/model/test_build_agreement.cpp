// The likelihood must not depend on how the build vectorises it: the optimised build
// (-march=native) and the portable one (the sanitizer build of CI) both reproduce these
// values, which were computed by the portable build, to 1e-12 relative. The workload is
// made here from integer formulas only (no libm), so its inputs are the same bits in
// every build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "model/loglik.h"
#include "support/likelihood_inputs.h"

namespace norv {
namespace {

struct AgreementCase {
  const char* name;
  char simulator;
  char rule;
  int istep;
  bool underreporting;
  int point;  // index into kPoints
  double golden;
};

// rx, re, gamma, constant, b1 (aggregate), b2, b3. The second point has a large gamma:
// small thresholds, so that many draws have several equilibria.
const std::vector<double> kPoints[] = {{0.3, 0.2, 1.1, -0.1, 0.4, 0.3, -0.2},
                                       {0.6, 0.4, 2.5, 0.2, -0.3, 0.5, 0.25}};

norv_test::LikelihoodRun make_workload() {
  norv_test::LikelihoodRun st;
  const int nobs = 66, nvar = 3, m = 11, nsim = 24;
  st.settings.nobs = nobs;
  st.settings.nvar = nvar;
  st.settings.numagg = 1;
  st.settings.maxgroupsize = m;
  st.settings.nsim = nsim;
  st.settings.rho_type = norv::RhoType::estimated;
  for (int h = 0; h < nvar; ++h)
    for (int i = 0; i < nobs; ++i)
      st.x.push_back(static_cast<double>((i * 37 + h * 53 + 11) % 101) / 50.0 - 1.0);
  for (int i = 0; i < nobs; ++i) {
    const int nf = i % m;  // groups of 1 to 11 members
    const int own = (i * 7 + 3) % 5 < 2 ? 1 : 0;
    const int k = nf == 0 ? 0 : (i * 13 + own * 5) % (nf + 1);
    st.nfriends.push_back(nf);
    st.yint.push_back(own);
    st.y.push_back(own);
    st.ygint.push_back(k);
    st.reporting_rate.push_back(i % 3 == 0 ? 1.0 : (i % 3 == 1 ? 0.75 : 1.25));
  }
  // A Weyl sequence with step 1/phi: uniform in (0, 1), never 0 or 1.
  const long den = 1L << 30;
  const long step = 663608941L;  // round(2^30 * 0.6180339887)
  for (long r = 0; r < static_cast<long>(m) * nsim; ++r)
    st.u.push_back(static_cast<double>((den / 2 + r * step) % den + 1) / (den + 2));
  return st;
}

class BuildAgreement : public ::testing::TestWithParam<AgreementCase> {
 protected:
  void SetUp() override { st = make_workload(); }
  norv_test::LikelihoodRun st;
};

TEST_P(BuildAgreement, LikelihoodMatchesThePortableBuild) {
  const AgreementCase& c = GetParam();
  st.settings.simulator_type = *simulator_type_of(c.simulator);
  st.settings.equilibrium_type = *equilibrium_type_of(c.rule);
  st.mode.istep = c.istep;
  st.mode.correct_underreporting = c.underreporting;
  const double f = norv_test::loglikelihood(st, kPoints[c.point]);
  ASSERT_TRUE(std::isfinite(f));
  EXPECT_NEAR(f, c.golden, 1e-12 * std::fabs(c.golden))
      << c.name << ": " << std::hexfloat << f << std::defaultfloat;
}

// The GHK simulator always applies the low rule: its rows under H, R and B repeat L's.
INSTANTIATE_TEST_SUITE_P(
    Workload, BuildAgreement,
    ::testing::Values(AgreementCase{"G_L_1", 'G', 'L', 1, false, 0, 178.11043511531082},
                      AgreementCase{"G_L_2", 'G', 'L', 2, false, 1, 340.13907707836393},
                      AgreementCase{"G_H_1", 'G', 'H', 1, false, 0, 178.11043511531082},
                      AgreementCase{"G_R_2", 'G', 'R', 2, false, 1, 340.13907707836393},
                      AgreementCase{"G_B_1", 'G', 'B', 1, true, 0, 177.22559872364511},
                      AgreementCase{"H_L_1a", 'H', 'L', 1, false, 0, 174.06042234802979},
                      AgreementCase{"H_L_2b", 'H', 'L', 2, false, 1, 339.74613109697634},
                      AgreementCase{"H_H_1a", 'H', 'H', 1, false, 0, 177.23047662027273},
                      AgreementCase{"H_H_2b", 'H', 'H', 2, false, 1, 2973.4321424821187},
                      AgreementCase{"H_R_1a", 'H', 'R', 1, false, 0, 175.49458102880388},
                      AgreementCase{"H_R_2b", 'H', 'R', 2, false, 1, 339.94550086344532},
                      AgreementCase{"H_R_1u", 'H', 'R', 1, true, 0, 174.56924297504551},
                      AgreementCase{"H_B_1a", 'H', 'B', 1, false, 0, 178.12261019989469},
                      AgreementCase{"H_B_1b", 'H', 'B', 1, false, 1, 2997.8807210355303},
                      AgreementCase{"H_B_2a", 'H', 'B', 2, false, 0, 173.26483102667382},
                      AgreementCase{"H_B_2b", 'H', 'B', 2, true, 1, 305.96054318858046}),
    [](const ::testing::TestParamInfo<AgreementCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace norv
