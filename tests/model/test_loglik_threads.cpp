#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "model/loglik.h"
#include "numerics/normal.h"
#include "support/threads_workload.h"

namespace norv {
namespace {

struct PinnedCase {
  const char* name;
  char simulator;
  Selection rule;
  bool underreporting;
  double f;  // the single-threaded evaluator's value before the threads and shared GHK steps
  int nsim = 24;
};

// Pinned from the evaluator as it was before the observations were shared out among threads
// and before the GHK table shared its leading steps: every later build must give the same
// bits.
const PinnedCase kPinned[] = {
    {"G_L", 'G', Selection::low, false, 0x1.a3eaff946f315p+8},
    {"H_L", 'H', Selection::low, false, 0x1.a083f109fdec6p+8},
    {"H_H", 'H', Selection::high, false, 0x1.d7e16deca67a1p+8},
    {"H_R", 'H', Selection::random, false, 0x1.b7b11b4b2723p+8},
    {"H_lower", 'H', Selection::lower_bound, false, 0x1.e25249b5dbca4p+8},
    {"H_upper", 'H', Selection::upper_bound, false, 0x1.9874d647b809ep+8},
    {"G_L_underreporting", 'G', Selection::low, true, 0x1.a1a8226c47f5bp+8},
    {"H_L_underreporting", 'H', Selection::low, true, 0x1.9e1bfe3c9ccc1p+8},
    {"H_H_underreporting", 'H', Selection::high, true, 0x1.d31cef0cb5076p+8},
    {"H_R_underreporting", 'H', Selection::random, true, 0x1.b469008568c7bp+8},
    {"H_lower_underreporting", 'H', Selection::lower_bound, true, 0x1.ddaaca0fd147p+8},
    {"H_upper_underreporting", 'H', Selection::upper_bound, true, 0x1.95ec1d0cc65ap+8},
    // 23 draws, five whole lanes of four and three over: pinned from the hybrid as it was
    // before its passes over the draws were fused and padded to whole lanes.
    {"G_L_23_draws", 'G', Selection::low, false, 0x1.a359c5674a0fbp+8, 23},
    {"H_L_23_draws", 'H', Selection::low, true, 0x1.9dc2274a8363fp+8, 23},
    {"H_H_23_draws", 'H', Selection::high, false, 0x1.d9c0c151247dap+8, 23},
    {"H_R_23_draws", 'H', Selection::random, true, 0x1.b4ea00782561ep+8, 23},
    {"H_lower_23_draws", 'H', Selection::lower_bound, false, 0x1.e48a1a62803a4p+8, 23},
    {"H_upper_23_draws", 'H', Selection::upper_bound, true, 0x1.956b59d5e7704p+8, 23},
};

class ThreadedLikelihood : public ::testing::TestWithParam<PinnedCase> {
 protected:
  ModelOptions options(int threads) const {
    ModelOptions o;
    o.layout.rho_e_estimated = true;
    o.layout.nvar = 3;
    o.simulator_type = *simulator_type_of(GetParam().simulator);
    o.rule = GetParam().rule;
    o.correct_underreporting = GetParam().underreporting;
    o.threads = threads;
    return o;
  }
  const norv_test::Workload w = norv_test::make_workload(150, GetParam().nsim, 2024);
  const Sample s{w.nobs, w.nvar, w.numagg, w.x, w.y, w.rate, w.nfriends, w.yint, w.ygint};
  const DrawSet d{w.u, w.m, w.nsim};
  const std::vector<double> b = {0.3, 0.2, 1.2, -0.1, 0.4, 0.3, -0.2};
};

// For every form of the normal kernels this machine runs (the 8-lane one for AVX-512 only
// where the CPU has it).
TEST_P(ThreadedLikelihood, SameBitsAsTheSingleThreadedEvaluatorForAnyThreadCount) {
  for (NormalKernels form :
       {NormalKernels::lanes4, NormalKernels::lanes8, NormalKernels::lanes8_avx512}) {
    if (!use_normal_kernels(form)) continue;
    for (int threads : {1, 2, 3, 8}) {
      LikelihoodEvaluator ev(options(threads), s, d);
      EXPECT_EQ(ev.threads(), threads);
      const double f = ev(b);
      EXPECT_EQ(f, GetParam().f) << normal_kernels_name(form) << ", " << threads
                                 << " threads: " << std::hexfloat << f;
    }
  }
  use_normal_kernels(NormalKernels::lanes4);
}

// Several points in one batch, the threads sharing out all their observations: each point's
// value and terms are those of its own evaluation, bit for bit, whatever the thread count.
TEST_P(ThreadedLikelihood, BatchGivesEveryPointItsOwnValueAndTerms) {
  const std::vector<std::vector<double>> points = {
      b, {0.1, 0.4, 0.7, 0.2, -0.3, 0.5, 0.1}, {1.3, 0.2, 1.2, -0.1, 0.4, 0.3, -0.2}, b};
  LikelihoodEvaluator one(options(1), s, d);
  std::vector<double> single;
  std::vector<std::vector<double>> single_terms;
  for (const auto& p : points) {
    single.push_back(one(p));
    single_terms.emplace_back(one.observation_terms().begin(), one.observation_terms().end());
  }
  EXPECT_EQ(single[0], GetParam().f);
  for (int threads : {1, 2, 3, 8}) {
    LikelihoodEvaluator ev(options(threads), s, d);
    std::vector<double> values(points.size(), 0.0);
    ev.evaluate(points, values);
    EXPECT_EQ(ev.evaluations(), static_cast<long>(points.size()));
    for (std::size_t k = 0; k < points.size(); ++k) {
      EXPECT_EQ(values[k], single[k]) << threads << " threads, point " << k;
      const auto t = ev.observation_terms(k);
      EXPECT_TRUE(std::equal(t.begin(), t.end(), single_terms[k].begin(), single_terms[k].end()))
          << threads << " threads, point " << k;
    }
    EXPECT_TRUE(ev.observation_terms(points.size()).empty());
    EXPECT_EQ(ev.observation_terms().data(), ev.observation_terms(points.size() - 1).data());
  }
}

TEST_P(ThreadedLikelihood, TermsAreTheSameForAnyThreadCountAndSumToTheObjective) {
  LikelihoodEvaluator one(options(1), s, d);
  EXPECT_TRUE(one.observation_terms().empty());
  // Points inside the bounds (no penalty) and one outside (rho_x clamped and penalised).
  const std::vector<std::vector<double>> points = {
      b, {0.1, 0.4, 0.7, 0.2, -0.3, 0.5, 0.1}, {1.3, 0.2, 1.2, -0.1, 0.4, 0.3, -0.2}};
  std::vector<std::unique_ptr<LikelihoodEvaluator>> many;
  for (int threads : {2, 3, 8})
    many.push_back(std::make_unique<LikelihoodEvaluator>(options(threads), s, d));
  for (std::size_t p = 0; p < points.size(); ++p) {
    const double f = one(points[p]);
    const std::vector<double> terms(one.observation_terms().begin(), one.observation_terms().end());
    ASSERT_EQ(terms.size(), static_cast<std::size_t>(w.nobs));
    // The penalty (rho_x clamped at the last point), then the terms in observation order.
    double sum = p < 2 ? 0.0 : -(50.0 * ((1.3 - 0.99) * (1.3 - 0.99)));
    for (double t : terms) {
      EXPECT_TRUE(std::isfinite(t));
      EXPECT_LE(t, 0.0);
      sum += t;
    }
    EXPECT_EQ(-f, sum);
    for (auto& ev : many) {
      EXPECT_EQ((*ev)(points[p]), f) << ev->threads() << " threads, point " << p;
      const auto t = ev->observation_terms();
      EXPECT_TRUE(std::equal(t.begin(), t.end(), terms.begin(), terms.end()))
          << ev->threads() << " threads, point " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pinned, ThreadedLikelihood, ::testing::ValuesIn(kPinned),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadedLikelihood, MoreThreadsThanObservationsUseOnePerObservation) {
  const norv_test::Workload w = norv_test::make_workload(3, 8, 5);
  const Sample s{w.nobs, w.nvar, w.numagg, w.x, w.y, w.rate, w.nfriends, w.yint, w.ygint};
  const DrawSet d{w.u, w.m, w.nsim};
  ModelOptions o;
  o.layout.rho_e_estimated = true;
  o.layout.nvar = 3;
  o.threads = 8;
  LikelihoodEvaluator many(o, s, d);
  EXPECT_EQ(many.threads(), 3);
  o.threads = 1;
  LikelihoodEvaluator one(o, s, d);
  const std::vector<double> b = {0.3, 0.2, 1.2, -0.1, 0.4, 0.3, -0.2};
  EXPECT_EQ(many(b), one(b));
}

}  // namespace
}  // namespace norv
