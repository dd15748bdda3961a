// The underreporting correction as the user sees it: the summary states that it was applied
// and at which reporting rate, and says nothing when it was not asked for.
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/parm_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using norv_test::Parm;

// Six observations: own choices sum to 3, the friends' averages to 3.5, so the reporting
// rate is 3 / 3.5.
constexpr const char* kData =
    "1 0.5 0.3 1.2\n0 0 -0.4 0.1\n1 1 1.1 -0.3\n0 0.5 0.2 0.9\n1 0.5 -1.0 0.4\n0 1 0.7 -1.2\n";

struct Case {
  const char* name;
  const char* underreporting;
  const char* fixedeffects;
  const char* line;  // the summary's line about the correction, "" for none
};

class UnderreportingSummary : public norv_test::InTempDir,
                              public ::testing::WithParamInterface<Case> {};

TEST_P(UnderreportingSummary, StatesTheRateUsed) {
  Parm p;
  p.nobs = "6";
  p.numagg = "1";
  p.underreporting = GetParam().underreporting;
  p.fixedeffects = GetParam().fixedeffects;
  norv_test::write_file(dir() / "parm.dat", p.text());
  norv_test::write_file(dir() / "data.dat", kData);
  const norv_test::Outcome o = norv_test::run_norv(dir(), {.env = {"NORV_SEED=1"}});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string line = GetParam().line;
  if (line.empty()) {
    EXPECT_EQ(o.out.find("underreporting"), std::string::npos) << o.out;
  } else {
    EXPECT_NE(
        o.out.find("\n  own choices corrected for underreporting: reporting rate " + line + "\n"),
        std::string::npos)
        << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnderreportingSummary,
    ::testing::Values(Case{"notAsked", "F", "0", ""}, Case{"overall", "T", "0", "0.8571"},
                      // Rates from the regressions of the own choices and of the friends' averages
                      // on the first variable (computed apart from the program).
                      Case{"byGroup", "T", "1", "0.5229 to 3.051 by group (fixedeffects 1)"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
