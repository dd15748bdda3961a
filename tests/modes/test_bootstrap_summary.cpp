// The bootstrap summary's arithmetic on small sets whose figures are known by hand: the
// standard deviation with divisor n - 1, the (n+1)p-th order statistic interpolated between
// neighbours and held at the ends, the normal interval only beside an original estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modes/bootstrap_summary.h"

namespace norv {
namespace {

struct QuantileCase {
  std::vector<double> sorted;
  double p;
  double expected;
};

TEST(BootstrapQuantile, OrderStatisticInterpolatedAndHeldAtTheEnds) {
  const std::vector<QuantileCase> cases{
      {{4.0}, 0.025, 4.0},                  // one value: itself
      {{1.0, 2.0, 3.0}, 0.025, 1.0},        // (n+1)p = 0.1, below 1: the smallest
      {{1.0, 2.0, 3.0}, 0.975, 3.0},        // 3.9, above n: the largest
      {{1.0, 2.0, 3.0, 4.0}, 0.5, 2.5},     // 2.5: halfway between the 2nd and the 3rd
      {{0.0, 10.0, 20.0, 30.0}, 0.3, 5.0},  // 1.5
  };
  for (const QuantileCase& c : cases) {
    const auto q = bootstrap_quantile(c.sorted, c.p);
    ASSERT_TRUE(q.has_value());
    EXPECT_DOUBLE_EQ(*q, c.expected) << c.sorted.size() << " values, p " << c.p;
  }
  EXPECT_FALSE(bootstrap_quantile({}, 0.5).has_value());
  // With 999 replicates the 2.5% point is exactly the 25th order statistic.
  std::vector<double> many(999);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i + 1);
  EXPECT_EQ(*bootstrap_quantile(many, 0.025), 25.0);
  EXPECT_EQ(*bootstrap_quantile(many, 0.975), 975.0);
}

TEST(BootstrapStats, StandardErrorAndIntervals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1, 2, 3, 4 and a value that is not a number (left out): mean 2.5, sd sqrt(5/3).
  const BootstrapStats b = bootstrap_stats(2.0, {3.0, nan, 1.0, 4.0, 2.0});
  EXPECT_EQ(b.n, 4u);
  ASSERT_TRUE(b.se && b.estimate && b.normal_lo && b.pct_lo);
  EXPECT_DOUBLE_EQ(*b.se, std::sqrt(5.0 / 3.0));
  EXPECT_DOUBLE_EQ(*b.normal_lo, 2.0 - 1.959963984540054 * *b.se);
  EXPECT_DOUBLE_EQ(*b.normal_hi, 2.0 + 1.959963984540054 * *b.se);
  EXPECT_EQ(*b.pct_lo, 1.0);
  EXPECT_EQ(*b.pct_hi, 4.0);
  // No original estimate: no normal interval; one replicate: no standard error.
  const BootstrapStats alone = bootstrap_stats(std::nullopt, {5.0});
  EXPECT_FALSE(alone.estimate || alone.se || alone.normal_lo);
  EXPECT_EQ(*alone.pct_lo, 5.0);
}

}  // namespace
}  // namespace norv
