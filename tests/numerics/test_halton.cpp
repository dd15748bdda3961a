/*
 * Checks the prime bases, the one-base Halton sequences, the point matrix built from them and its
 * shifted form. An element computed from its index alone is the reference for sequences and matrix
 * columns. Matrices are stored column by column, one column per base. Fractions with a power of
 * two below the line are compared exactly, while the literal thirds and their powers get a
 * tolerance of 1e-15.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/halton.h"

namespace norv {
namespace {

// Radical inverse by repeated division, an independent reference for the block build.
double radical_inverse(int m, int s) {
  // The digits of m come lowest first and get the weights 1/s, 1/s^2 and so on. For m = 11, s = 2
  // they are 1, 1, 0, 1, giving 0.5 + 0.25 + 0.0625 = 0.8125.
  double x = 0.0;
  double scale = 1.0 / s;
  while (m > 0) {
    x += scale * (m % s);
    m /= s;
    scale /= s;
  }
  return x;
}

TEST(FindPrimes, FirstOneAndFirstEleven) {
  EXPECT_EQ(find_primes(1), (std::vector<int>{2}));
  EXPECT_EQ(find_primes(11), (std::vector<int>{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31}));
}

TEST(HaltonSequence, BaseTwoAndBaseThreeExamples) {
  // The first element belongs to index 1, not 0, so the sequence does not start with a zero.
  EXPECT_EQ(halton_sequence(7, 2),
            (std::vector<double>{0.5, 0.25, 0.75, 0.125, 0.625, 0.375, 0.875}));
  const std::vector<double> h3 = halton_sequence(8, 3);
  const std::vector<double> want{1.0 / 3, 2.0 / 3, 1.0 / 9, 4.0 / 9,
                                 7.0 / 9, 2.0 / 9, 5.0 / 9, 8.0 / 9};
  ASSERT_EQ(h3.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(h3[i], want[i], 1e-15) << i;
  EXPECT_TRUE(halton_sequence(0, 5).empty());
}

class HaltonLength : public ::testing::TestWithParam<std::pair<int, int>> {};

// Lengths at and around exact powers of the base, where the digit count is decided.
TEST_P(HaltonLength, MatchesRadicalInverse) {
  const auto [n, s] = GetParam();
  const std::vector<double> h = halton_sequence(n, s);
  ASSERT_EQ(h.size(), static_cast<std::size_t>(n));
  for (int m = 1; m <= n; ++m) EXPECT_NEAR(h[m - 1], radical_inverse(m, s), 1e-15) << m;
}

// 26 is 222 in base 3 and 27 is 1000, so one more point needs one more digit; 960 = 31^2 - 1 is
// the last two-digit index in base 31.
INSTANTIATE_TEST_SUITE_P(Powers, HaltonLength,
                         ::testing::Values(std::pair{1, 2}, std::pair{3, 2}, std::pair{7, 2},
                                           std::pair{8, 2}, std::pair{26, 3}, std::pair{27, 3},
                                           std::pair{124, 5}, std::pair{125, 5},
                                           std::pair{1000, 31}, std::pair{960, 31}));

TEST(Hmat, ThreePointsTwoDimensionsSkipTen) {
  const std::vector<double> h = hmat(3, 2);
  ASSERT_EQ(h.size(), 6u);
  // Ten points are skipped, so the rows are indices 11, 12 and 13. In base 3, 11 is 102, which
  // gives 2/3 + 1/27 = 19/27 for h[3].
  EXPECT_EQ(h[0], 0.8125);
  EXPECT_EQ(h[1], 0.1875);
  EXPECT_EQ(h[2], 0.6875);
  EXPECT_NEAR(h[3], 19.0 / 27, 1e-15);
  EXPECT_NEAR(h[4], 4.0 / 27, 1e-15);
  EXPECT_NEAR(h[5], 13.0 / 27, 1e-15);
}

TEST(Hmat, SkipIsTheLargestBaseFromFiveDimensionsOn) {
  // d = 1 uses base 2 after 10 points; d = 7 skips 17 points in every column.
  EXPECT_EQ(hmat(1, 1), (std::vector<double>{radical_inverse(11, 2)}));
  const std::vector<double> h = hmat(2, 7);
  // The last base, 17, sets the skip for all columns, so the two rows are indices 18 and 19 even
  // in base 2.
  const int bases[7] = {2, 3, 5, 7, 11, 13, 17};
  for (int j = 0; j < 7; ++j) {
    EXPECT_NEAR(h[2 * j], radical_inverse(18, bases[j]), 1e-15) << j;
    EXPECT_NEAR(h[2 * j + 1], radical_inverse(19, bases[j]), 1e-15) << j;
  }
}

TEST(Rhalt, ShiftByOneHalf) {
  const std::vector<double> r = rhalt(3, 2, 0.5);
  ASSERT_EQ(r.size(), 6u);
  // Sums above 1 lose 1: 0.8125 + 0.5 = 1.3125 becomes 0.3125, while 0.1875 + 0.5 stays 0.6875.
  EXPECT_EQ(r[0], 0.3125);
  EXPECT_EQ(r[1], 0.6875);
  EXPECT_EQ(r[2], 0.1875);
  EXPECT_NEAR(r[3], 0.2037037037037037, 1e-15);
  EXPECT_NEAR(r[4], 0.6481481481481481, 1e-15);
  EXPECT_NEAR(r[5], 0.9814814814814815, 1e-15);
}

TEST(Rhalt, SumOfExactlyOneStaysOne) {
  // hmat(1, 1) is 0.8125 (11 in base 2); a shift of 0.1875 makes exactly 1.
  EXPECT_EQ(rhalt(1, 1, 0.1875), (std::vector<double>{1.0}));
}

TEST(Rhalt, EveryElementInZeroOneInclusive) {
  // A zero shift must not produce a zero, and the shift just below 1 sends every sum past 1, where
  // the wrapped value must still be positive.
  for (double r : {0.0, 1e-17, 0.3, 0.999999999999}) {
    for (double v : rhalt(400, 11, r)) {
      EXPECT_GT(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
  }
}

}  // namespace
}  // namespace norv
