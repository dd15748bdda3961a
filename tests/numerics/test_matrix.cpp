/*
 * Checks the Cholesky factor, the in-place inverse and small vector helpers on matrices held as
 * flat vectors, where row i of column j sits at j * n + i. The factor is the upper one, U with U'U
 * = A. Small cases are compared exactly, larger ones by multiplying back to within 1e-14.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/fatal.h"
#include "numerics/matrix.h"

namespace norv {
namespace {

TEST(Chold, SmallExamples) {
  EXPECT_EQ(chold(std::vector<double>{4.0}, 1), std::vector<double>{2.0});
  // rows (4, 2), (2, 5) -> rows (2, 1), (0, 2); storage is column by column.
  EXPECT_EQ(chold(std::vector<double>{4.0, 2.0, 2.0, 5.0}, 2),
            (std::vector<double>{2.0, 0.0, 1.0, 2.0}));
  const std::vector<double> id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(chold(id, 3), id);
}

TEST(Chold, ReadsOnlyTheLowerTriangle) {
  // Upper triangle holds garbage; the lower one says rows (4, 2), (2, 5).
  EXPECT_EQ(chold(std::vector<double>{4.0, 2.0, -99.0, 5.0}, 2),
            (std::vector<double>{2.0, 0.0, 1.0, 2.0}));
  EXPECT_EQ(chols(std::vector<float>{4.0f, 2.0f, 7.0f, 5.0f}, 2),
            (std::vector<float>{2.0f, 0.0f, 1.0f, 2.0f}));
}

TEST(Chold, ReproducesTheMatrix) {
  const int n = 4;
  std::vector<double> a(16);
  // Symmetric, and positive definite because the diagonal dominates: the other entries of the last
  // row sum to 0.45 + 0.5 + 0.55 = 1.5, below 2.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[j * n + i] = (i == j ? 2.0 : 0.3 + 0.05 * (i + j));
  const std::vector<double> u = chold(a, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += u[i * n + k] * u[j * n + k];
      EXPECT_NEAR(s, a[j * n + i], 1e-14);
      if (i > j) {
        EXPECT_EQ(u[j * n + i], 0.0);
      }
    }
}

TEST(Inversed, OffDiagonalPivotAndGeneralInverse) {
  // The zero in the first diagonal place forces a pivot from off the diagonal; a swap matrix is
  // its own inverse.
  std::vector<double> p = {0.0, 1.0, 1.0, 0.0};
  inversed(p, 2);
  EXPECT_EQ(p, (std::vector<double>{0.0, 1.0, 1.0, 0.0}));

  const std::vector<double> a = {2.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.5, 0.0, 4.0};
  std::vector<double> inv = a;
  inversed(inv, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[k * 3 + i] * inv[j * 3 + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
}

TEST(Inversed, ZeroRowIsSingular) {
  std::vector<double> a = {1.0, 0.0, 2.0, 0.0};  // second row zero
  try {
    inversed(a, 2);
    // Reached only when nothing was thrown, so a missing stop cannot pass unnoticed.
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    EXPECT_STREQ(e.what(), "Singular matrix");
  }
}

TEST(Helpers, SwapOuterprodOuterand) {
  std::vector<double> a = {1, 2}, b = {3, 4};
  swap(a, b);
  EXPECT_EQ(a, (std::vector<double>{3, 4}));
  EXPECT_EQ(b, (std::vector<double>{1, 2}));
  // Element (i, j) is x[i] * y[j], stored by column: 1*3, 2*3, then 1*4, 2*4.
  EXPECT_EQ(outerprod(std::vector<double>{1, 2}, std::vector<double>{3, 4, 5}),
            (std::vector<double>{3, 6, 4, 8, 5, 10}));
  EXPECT_EQ(outerand({true, false}, {true, true}), (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace norv
