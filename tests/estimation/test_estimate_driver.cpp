// The estimation driver in process on tiny data: the DFP restarts and their random
// rescaling, the shared state left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/plan.h"
#include "estimation/preparation.h"
#include "modes/estimate.h"
#include "numerics/rng.h"
#include "run/fatal.h"
#include "run/load_data.h"
#include "run/state.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

class EstimateDriver : public norv_test::InTempDir {
 protected:
  // A fresh run with nrestarts DFP searches, rule L with GHK, on a fixed stream.
  void load(RunState& st, int nrestarts) {
    norv_test::TinyRun s;
    s.parm.simulator = "G";
    s.parm.nrestarts = std::to_string(nrestarts);
    s.parm.nobs = "40";
    norv_test::write_inputs(dir(), s);
    load_data(st);
    st.rng = Rng({[] { return std::int64_t{1000000}; }, [] { return 3; }});
    st.rng.restore({.x = 98765, .seeded = true});
  }
  // The numbers of every log record that begins with label.
  static std::vector<std::vector<double>> records(const std::string& label) {
    std::vector<std::vector<double>> out;
    for (const auto& l : norv_test::lines_with_offsets(norv_test::read_file("norv.log"))) {
      if (l.text.rfind(label, 0) != 0) continue;
      std::istringstream in(l.text.substr(label.size()));
      std::vector<double> v;
      for (double d = 0.0; in >> d;) v.push_back(d);
      out.push_back(v);
    }
    return out;
  }
  // A fresh annealing run (no DFP searches) with a short schedule from temperature t, on
  // data in which only two of the 40 observations choose 1.
  void load_annealing(RunState& st, const std::string& t) {
    norv_test::TinyRun s;
    s.parm.simulator = "G";
    s.parm.nrestarts = "0";
    s.parm.nobs = "40";
    norv_test::write_inputs(dir(), s);
    std::string data;
    int row = 0;
    for (const auto& l : norv_test::lines_with_offsets(norv_test::read_file("data.dat"))) {
      if (l.text.empty()) continue;
      const std::string rest = l.text.substr(l.text.find(' '));
      data += (row % 20 == 0 ? "1" : "0") + rest + "\r\n";
      ++row;
    }
    norv_test::write_file("data.dat", data);
    norv_test::write_file("parmsa.dat", "SA tuning\r\nns\r\n2\r\nnt\r\n2\r\nt\r\n" + t +
                                            "\r\nrt\r\n0.5\r\neps\r\n0.01\r\n");
    load_data(st);
    st.rng = Rng({[] { return std::int64_t{1000000}; }, [] { return 3; }});
    st.rng.restore({.x = 4242, .seeded = true});
  }
};

TEST_F(EstimateDriver, EachSearchStartsFromTheRescaledEndOfThePreviousOne) {
  // The end point of the first search, from a run with that search alone, brought back to
  // the standardised scale the optimiser works on.
  std::vector<double> end1;
  {
    RunState one;
    load(one, 1);
    estimate(one);
    const StandardisedX sx = standardise(one.data.x, one.settings.nobs, one.settings.nvar);
    const ParamLayout l = param_layout(one.settings, one.mode);
    end1 = one.best.bstar;
    const std::size_t c0 = l.constant();
    for (std::size_t j = 0; j < sx.mean.size(); ++j) {
      end1[c0] += end1[c0 + 1 + j] * sx.mean[j];
      end1[c0 + 1 + j] *= sx.sd[j];
    }
  }
  fs::remove("check.dat");  // no cleanup ran: the next run starts afresh
  fs::remove("check.lock");

  RunState st;
  load(st, 3);
  const std::vector<double> x_before = st.data.x;
  estimate(st);
  const std::size_t npar = st.best.bstar.size();

  // The stream gives one vector of npar draws after every search, the last included, and
  // nothing else.
  Rng ref;
  ref.restore({.x = 98765, .seeded = true});
  std::vector<double> u(3 * npar);
  runif1d(ref, u);
  EXPECT_EQ(st.rng.state(), ref.state());

  // Every search logs its start in its first iteration record.
  std::vector<std::vector<double>> starts;
  const auto iterations = records(" Iteration: ");
  const auto points = records(" Current optimal b: ");
  ASSERT_EQ(iterations.size(), points.size());
  for (std::size_t i = 0; i < iterations.size(); ++i)
    if (iterations[i] == std::vector<double>{1.0}) starts.push_back(points[i]);
  ASSERT_EQ(starts.size(), 3U);
  ASSERT_EQ(starts[1].size(), npar);
  for (std::size_t k = 0; k < npar; ++k)
    EXPECT_NEAR(starts[1][k], 2.0 * u[k] * end1[k], 1e-9 * (1.0 + std::fabs(end1[k]))) << k;

  EXPECT_EQ(st.mode.istart, 1);
  EXPECT_EQ(st.data.x, x_before);  // the data stay as read
  EXPECT_LT(st.best.fstar, 1e50);
}

TEST_F(EstimateDriver, AnnealingStartsFromTheStartingValuesMovedIntoTheBox) {
  RunState st;
  load_annealing(st, "2.0");
  ASSERT_EQ(norv::letter(st.settings.search_method), 'S');
  // With 5% ones the probit scale is small and the least-squares constant falls far below
  // the box's -3; the coefficient of the standardised column stays inside.
  const std::vector<double> raw =
      get_startb(param_layout(st.settings, st.mode), st.best.bstar.size(), st.data.y,
                 st.data.ygroup, standardise(st.data.x, st.settings.nobs, st.settings.nvar).x);
  ASSERT_EQ(raw.size(), 4U);  // rho_x, gamma, constant, one coefficient
  ASSERT_LT(raw[2], -3.0);
  estimate(st);
  const auto initial = records(" INITIAL X");
  ASSERT_EQ(initial.size(), 1U);
  const auto lines = norv_test::lines_with_offsets(norv_test::read_file("norv.log"));
  std::vector<double> x0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].text != " INITIAL X") continue;
    std::istringstream in(lines[i + 1].text);
    for (double d = 0.0; in >> d;) x0.push_back(d);
  }
  ASSERT_EQ(x0.size(), 4U);
  EXPECT_EQ(x0[0], 0.2);
  EXPECT_NEAR(x0[1], std::clamp(raw[1], -0.1, 4.0), 1e-12);
  EXPECT_EQ(x0[2], -3.0);
  EXPECT_NEAR(x0[3], std::clamp(raw[3], -2.0, 2.0), 1e-12);
  EXPECT_LT(st.best.fstar, 1e50);
  EXPECT_LT(st.mode.temperature, 2.0);  // the temperature the annealing stopped at stays
}

TEST_F(EstimateDriver, StartsThatAreNotNumbersStopBeforeOptimising) {
  // No friend ever chooses 1: the friends' average is a zero column of the least-squares
  // regressors, and the starting values come out as not numbers.
  for (bool annealing : {false, true}) {
    RunState st;
    if (annealing)
      load_annealing(st, "2.0");
    else
      load(st, 1);
    std::fill(st.data.ygroup.begin(), st.data.ygroup.end(), 0.0);
    std::fill(st.data.ygint.begin(), st.data.ygint.end(), 0);
    try {
      estimate(st);
      FAIL() << "no stop";
    } catch (const FatalStop& e) {
      EXPECT_EQ(std::string(e.what()),
                "Error: the least-squares starting values are not numbers (the friends' average "
                "and the explanatory variables are linearly dependent)");
    }
    EXPECT_EQ(st.best.fstar, 1e50);
    EXPECT_FALSE(std::filesystem::exists("check.dat"));  // no optimiser ran
  }
}

TEST_F(EstimateDriver, OwnChoiceWithoutVariationStops) {
  for (double v : {0.0, 1.0}) {
    RunState st;
    load(st, 1);
    std::fill(st.data.y.begin(), st.data.y.end(), v);
    std::fill(st.data.yint.begin(), st.data.yint.end(), static_cast<int>(v));
    try {
      estimate(st);
      FAIL() << "no stop";
    } catch (const FatalStop& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Error: the own choice is ") +
                                           (v == 0.0 ? "0" : "1") +
                                           " for every observation; the model cannot be estimated");
    }
    EXPECT_FALSE(std::filesystem::exists("check.dat"));
  }
}

TEST_F(EstimateDriver, NonPositiveAnnealingTemperatureStops) {
  RunState st;
  // parmsa.dat itself refuses a temperature of 0; the annealer's own guard is tested here,
  // as for a temperature that reaches it by another way.
  load_annealing(st, "2.0");
  st.mode.temperature = 0.0;
  try {
    estimate(st);
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error: the annealing temperature in parmsa.dat must be positive");
  }
  const std::string log = norv_test::read_file("norv.log");
  EXPECT_NE(log.find("   THE INITIAL TEMPERATURE IS NOT POSITIVE. \r\n   RESET THE VARIABLE T. "),
            std::string::npos);
}

}  // namespace
}  // namespace norv
