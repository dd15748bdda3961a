// The estimation driver in process on tiny data: the DFP restarts and their random
// rescaling, the shared state left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "estimation/estimate.h"
#include "model/params.h"
#include "modes/run_support.h"
#include "numerics/rng.h"
#include "run/load_data.h"
#include "run/state.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

class EstimateDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = norv_test::scratch_dir("estimate_driver");
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // A fresh run with nrestarts DFP searches, rule L with GHK, on a fixed stream.
  void load(RunState& st, int nrestarts) {
    norv_test::Settings s;
    s.simulator = 'G';
    s.nrestarts = nrestarts;
    s.nobs = 40;
    norv_test::write_inputs(dir_, s);
    load_data(st);
    st.rng.utc_second_of_day = [] { return 3; };
    st.rng.calendar_seconds = [] { return 1000000; };
    st.rng.set_state(98765);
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
  fs::path old_, dir_;
};

TEST_F(EstimateDriver, EachSearchStartsFromTheRescaledEndOfThePreviousOne) {
  // The end point of the first search, from a run with that search alone, brought back to
  // the standardised scale the optimiser works on.
  std::vector<double> end1;
  {
    RunState one;
    load(one, 1);
    estimate(one);
    const StandardisedX sx = standardise(one);
    const ParamLayout l = param_layout(one.g);
    end1 = one.bstar;
    const std::size_t c0 = static_cast<std::size_t>(l.p0 - 1);
    for (std::size_t j = 0; j < sx.mean.size(); ++j) {
      end1[c0] += end1[c0 + 1 + j] * sx.mean[j];
      end1[c0 + 1 + j] *= sx.sd[j];
    }
  }
  fs::remove("check.dat");  // no cleanup ran: the next run starts afresh
  fs::remove("check.lock");

  RunState st;
  load(st, 3);
  const std::vector<double> x_before = st.x;
  estimate(st);
  const std::size_t npar = st.bstar.size();

  // The stream gives one vector of npar draws after every search, the last included, and
  // nothing else.
  Rng ref;
  ref.set_state(98765);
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

  EXPECT_EQ(st.g.istart, 1);
  EXPECT_EQ(st.x, x_before);  // the data stay as read
  EXPECT_LT(st.fstar, 1e50);
}

}  // namespace
}  // namespace norv
