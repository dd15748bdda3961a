#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/ols.h"

namespace norv {
namespace {

TEST(Olsd, ColumnOfOnesGivesTheMean) {
  const std::vector<double> X{1, 1, 1, 1};
  const std::vector<double> y{1, 0, 0, 1.5};
  const std::vector<double> b = olsd(X, 4, 1, y);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_DOUBLE_EQ(b[0], 0.625);
}

TEST(Olsd, ExactLineIsRecovered) {
  // X = (ones, x) column by column, y = 2 + 3 x.
  const std::vector<double> xs{-1.0, 0.5, 2.0, 3.5, 7.0};
  std::vector<double> X(10, 1.0);
  std::vector<double> y(5);
  for (int i = 0; i < 5; ++i) {
    X[5 + i] = xs[i];
    y[i] = 2.0 + 3.0 * xs[i];
  }
  const std::vector<double> b = olsd(X, 5, 2, y);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NEAR(b[0], 2.0, 1e-12);
  EXPECT_NEAR(b[1], 3.0, 1e-12);
}

TEST(Olsd, SingleRegressorWithoutConstant) {
  const std::vector<double> x{1, 2, 4};
  const std::vector<double> y{3, 1, 2};
  // sum x y / sum x^2 = (3 + 2 + 8) / (1 + 4 + 16)
  EXPECT_DOUBLE_EQ(olsd(x, 3, 1, y)[0], 13.0 / 21.0);
}

TEST(Olsd, BalancedTwoByTwoDesign) {
  // Columns: ones, x1, x2 over the four cells of a 2 x 2 design; y = (0, 1, 1, 3) does not
  // fit exactly. For a balanced design the slopes are differences of cell means:
  // b1 = b2 = (1 + 3) / 2 - (0 + 1) / 2 = 1.5, b0 = mean(y) - 0.5 b1 - 0.5 b2 = -0.25.
  const std::vector<double> X{1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  const std::vector<double> y{0, 1, 1, 3};
  const std::vector<double> b = olsd(X, 4, 3, y);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_NEAR(b[0], -0.25, 1e-12);
  EXPECT_NEAR(b[1], 1.5, 1e-12);
  EXPECT_NEAR(b[2], 1.5, 1e-12);
}

TEST(Olsd, RepeatedColumnGivesNonNumbersNotAnError) {
  const std::vector<double> X{1, 2, 3, 1, 2, 3};
  const std::vector<double> y{1, 2, 2};
  const std::vector<double> b = olsd(X, 3, 2, y);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_FALSE(std::isfinite(b[0]) && std::isfinite(b[1]));
}

TEST(Olss, SinglePrecisionLine) {
  const std::vector<float> X{1, 1, 1, 0, 1, 2};
  const std::vector<float> y{2, 5, 8};
  const std::vector<float> b = olss(X, 3, 2, y);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NEAR(b[0], 2.0f, 1e-5f);
  EXPECT_NEAR(b[1], 3.0f, 1e-5f);
}

}  // namespace
}  // namespace norv
