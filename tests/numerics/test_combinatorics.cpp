/*
 * Pins the integer factorial and binomial functions in scalar and vector form. Tables of cases
 * drive the scalar calls, and the vector calls must give the same values element by element.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "numerics/combinatorics.h"

namespace norv {
namespace {

struct FactCase {
  std::int32_t n;
  std::int32_t value;
};

class Factorial : public ::testing::TestWithParam<FactCase> {};

TEST_P(Factorial, Scalar) {
  EXPECT_EQ(factorial0(GetParam().n), GetParam().value);
}

// A negative n gives 1, as 0 does. The table ends at 12 because 13! = 6227020800 no longer fits in
// 32 bits.
INSTANTIATE_TEST_SUITE_P(Values, Factorial,
                         ::testing::Values(FactCase{-3, 1}, FactCase{0, 1}, FactCase{1, 1},
                                           FactCase{2, 2}, FactCase{5, 120}, FactCase{10, 3628800},
                                           FactCase{12, 479001600}));

TEST(Factorial, VectorElementwise) {
  const std::vector<std::int32_t> v{0, 3, 1, 5};
  EXPECT_EQ(factorial1(v), (std::vector<std::int32_t>{1, 6, 1, 120}));
  EXPECT_TRUE(factorial1(std::vector<std::int32_t>{}).empty());
  EXPECT_EQ(factorial1(std::vector<std::int32_t>{-2, 12}),
            (std::vector<std::int32_t>{1, 479001600}));
}

struct ChooseCase {
  std::int32_t n;
  std::int32_t k;
  std::int32_t value;
};

class Choose : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(Choose, ScalarAndVectorAgree) {
  const ChooseCase c = GetParam();
  EXPECT_EQ(nchoosek0(c.n, c.k), c.value);
  // The fixed second pair, 4 over 2 = 6, shows a vector result that merely repeats its first
  // element.
  const std::vector<std::int32_t> n{c.n, 4};
  const std::vector<std::int32_t> k{c.k, 2};
  EXPECT_EQ(nchoosek1(n, k), (std::vector<std::int32_t>{c.value, 6}));
}

// k above n gives 0. The case 12 over 6 is 479001600 / (720 * 720) = 924, with n at the largest
// factorial that fits.
INSTANTIATE_TEST_SUITE_P(Values, Choose,
                         ::testing::Values(ChooseCase{0, 0, 1}, ChooseCase{7, 0, 1},
                                           ChooseCase{7, 7, 1}, ChooseCase{10, 5, 252},
                                           ChooseCase{11, 5, 462}, ChooseCase{10, 1, 10},
                                           ChooseCase{12, 6, 924}, ChooseCase{3, 5, 0}));

TEST(Choose, EveryCoefficientUpToElevenMatchesPascal) {
  // Pascal's triangle, built by addition, is an independent check of the factorial formula.
  std::vector<std::vector<std::int32_t>> pascal(12);
  for (int n = 0; n <= 11; ++n) {
    pascal[n].assign(n + 1, 1);
    // The ends of each row keep the 1 from assign, so rows 0 and 1 never read a row before them;
    // pascal[4][2] = 3 + 3 = 6.
    for (int k = 1; k < n; ++k) pascal[n][k] = pascal[n - 1][k - 1] + pascal[n - 1][k];
    for (int k = 0; k <= n; ++k) EXPECT_EQ(nchoosek0(n, k), pascal[n][k]) << n << " " << k;
  }
}

}  // namespace
}  // namespace norv
