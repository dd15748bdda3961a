// The simulator's own random numbers: generator, logarithm and normal quantile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "sim_random.h"

namespace norv::sim {
namespace {

TEST(SplitMix64, MatchesPublishedReferenceStream) {
  // First outputs of the reference splitmix64 from state 0.
  SplitMix64 rng(0);
  // Exact equality: a changed constant or shift would alter the data that a given seed stands for.
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);
}

TEST(SplitMix64, UniformsStayInsideTheOpenIntervalWithMeanOneHalf) {
  SplitMix64 rng(42);
  double sum = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    const double u = rng.uniform();
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
    sum += u;
  }
  // A uniform's standard deviation is 0.289, so the mean of 100000 has a standard error of 0.0009;
  // the tolerance is over four of these.
  EXPECT_NEAR(sum / n, 0.5, 0.004);
}

class LogPortable : public ::testing::TestWithParam<double> {};

TEST_P(LogPortable, AgreesWithTheLibraryLogarithm) {
  const double x = GetParam();
  const double want = std::log(x);
  // The tolerance is relative, about two machine epsilons: for x = 10 it is 4e-16 times 2.3026, or
  // 9.2e-16. The tiny addend keeps it above zero.
  EXPECT_NEAR(log_portable(x), want, 4e-16 * std::fabs(want) + 1e-300) << x;
}

// The list starts at the smallest subnormal double, holds two neighbours around the square root of
// one half, and has values close to 1, where the logarithm itself is tiny and a relative bound is
// hard to meet.
INSTANTIATE_TEST_SUITE_P(Arguments, LogPortable,
                         ::testing::Values(5e-324, 1e-300, 1e-10, 0.1, 0.5, 0.7071067811865475,
                                           0.7071067811865476, 0.999999, 1.0 + 1e-12, 1.5, 2.0,
                                           2.718281828459045, 10.0, 12345.678, 1e300));

TEST(LogPortable, OneGivesExactlyZero) {
  EXPECT_EQ(log_portable(1.0), 0.0);
}

struct Quantile {
  double p;
  double x;  // published value, or NAN for a round-trip check only
};

class NormalQuantile : public ::testing::TestWithParam<Quantile> {};

TEST_P(NormalQuantile, InvertsTheDistributionFunction) {
  const auto [p, x_known] = GetParam();
  const double x = normal_quantile(p);
  if (!std::isnan(x_known)) {
    EXPECT_NEAR(x, x_known, 1e-14 * (1.0 + std::fabs(x_known)));
  }
  // Round trip through the complementary error function, in the tail the value lies in.
  if (p < 0.5) {
    // Dividing by p makes the error relative. At p = 1e-300 an absolute difference would accept
    // nearly any far-left x.
    EXPECT_NEAR(0.5 * std::erfc(-x / std::sqrt(2.0)) / p, 1.0, 1e-12) << p;
  } else {
    // The upper tail is compared with 1 - p, so erfc gets a nonnegative argument and its small
    // result keeps its digits. The median also comes here: x = 0 gives 0.5 / 0.5 = 1.
    EXPECT_NEAR(0.5 * std::erfc(x / std::sqrt(2.0)) / (1.0 - p), 1.0, 1e-12) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(AllThreeRegions, NormalQuantile,
                         ::testing::Values(Quantile{0.5, 0.0}, Quantile{0.975, 1.959963984540054},
                                           Quantile{0.025, -1.959963984540054},
                                           Quantile{0.8413447460685429, 1.0},
                                           Quantile{0.001, -3.090232306167814},
                                           Quantile{1e-300, NAN}, Quantile{1e-20, NAN},
                                           Quantile{1e-8, NAN}, Quantile{0.07, NAN},
                                           Quantile{0.0749, NAN}, Quantile{0.3, NAN},
                                           Quantile{0.92, NAN}, Quantile{0.999999, NAN}));

}  // namespace
}  // namespace norv::sim
