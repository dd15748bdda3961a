#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "model/regions.h"
#include "support/numbers.h"

namespace norv {
namespace {

constexpr std::int32_t H = 2147483647;
using IV = std::vector<std::int32_t>;

// Filled rows of a table as (weight, rectangle...) lists.
std::vector<IV> rows_of(const IV& table, int n) {
  const int rows = maxregions(n);
  std::vector<IV> out;
  for (int r = 0; r < rows; ++r) {
    if (table[r] == 0) continue;
    IV row;
    for (int c = 0; c < 2 * n + 1; ++c)
      row.push_back(table[static_cast<std::size_t>(c) * rows + r]);
    out.push_back(row);
  }
  return out;
}

TEST(Eqrange, Examples) {
  EXPECT_EQ(eqrange(0, 0, 3), (IV{0, 0, 0, H, H, H}));
  EXPECT_EQ(eqrange(1, 2, 3), (IV{-H, -H, -H, 2, 2, 2}));
  EXPECT_EQ(eqrange(0, 2, 4), (IV{2, 2, -H, -H, H, H, 1, 1}));
}

TEST(Rintersect, ExamplesAndEmptiness) {
  const IV r = rintersecti(IV{0, 5, 9, 9}, IV{2, -H, 4, H});
  EXPECT_EQ(r, (IV{2, 5, 4, 9}));
  EXPECT_TRUE(nonemptyi(r));
  const IV e = rintersecti(r, IV{0, 6, 9, 6});
  EXPECT_EQ(e, (IV{2, 6, 4, 6}));
  EXPECT_FALSE(nonemptyi(e));
  EXPECT_TRUE(nonemptyi(IV{}));
  EXPECT_EQ(rintersectd(std::vector<double>{0, 1, 3, 4}, std::vector<double>{1, 0, 2, 5}),
            (std::vector<double>{1, 1, 2, 4}));
  EXPECT_FALSE(nonemptys(std::vector<float>{1, 1, 2, 1}));
}

// In every group size the outcome in which nobody chooses 1 is one box of weight 1, and the
// one in which a single friend does is one box too; three small outcomes give their known
// tables (the last one checked by its weights).
TEST(Eqregion, AtMostOneMemberChoosingOneIsOneBoxAndSmallOutcomesGiveTheirKnownTables) {
  for (int n = 2; n <= 11; ++n) {
    const auto a = rows_of(eqregion(0, 0, n), n);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][0], 1);
    EXPECT_EQ(rows_of(eqregion(0, 1, n), n).size(), 1u);
  }
  EXPECT_EQ(rows_of(eqregion(1, 1, 3), 3),
            (std::vector<IV>{{1, -H, 2, -H, 1, H, 1}, {-1, 0, 2, 0, 1, H, 1}}));
  EXPECT_EQ(rows_of(eqregion(0, 3, 4), 4), (std::vector<IV>{{1, 3, -H, -H, -H, H, 2, 2, 2},
                                                            {-1, 3, 0, 0, 0, H, 2, 2, 2},
                                                            {-3, 3, 1, 1, -H, H, 2, 2, 0}}));
  const auto r = rows_of(eqregion(1, 2, 3), 3);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ((IV{r[0][0], r[1][0], r[2][0], r[3][0]}), (IV{1, -1, -1, -2}));
}

TEST(Eqregion, LargestOutcomeFillsTheCapacity) {
  for (int n = 2; n <= 11; ++n) {
    EXPECT_EQ(rows_of(eqregion(1, n - 1, n), n).size(), static_cast<std::size_t>(maxregions(n)))
        << n;
    for (int y = 0; y <= 1; ++y)
      for (int k = 0; k < n; ++k)
        EXPECT_LE(rows_of(eqregion(y, k, n), n).size(), static_cast<std::size_t>(maxregions(n)));
  }
  EXPECT_EQ(maxregions(1), 0);
}

TEST(Eqregion, ChainCountAgreesWithTheProductUpToFourMembers) {
  for (int n = 2; n <= 4; ++n)
    for (int y = 0; y <= 1; ++y)
      for (int k = 0; k < n; ++k) EXPECT_EQ(eqregion(y, k, n), eqregion_product_weights(y, k, n));
}

// --- exact check of the table weights with independent thresholds ---

using norv_test::Phi;

// Independent thresholds, member 1 with mean m1, friends with mean mf, all with sd s.
// The probability that (y, k) is the low-activity equilibrium, by enumerating every cell
// of integer threshold space: cell c (0..n) holds the thresholds with ceiling c (clipped),
// and a member in cell c chooses 1 exactly when at least c others do.
double exact_low_activity(int y, int k, int n, double m1, double mf, double s) {
  auto cell_prob = [&](int c, double m) {
    const double lo = c == 0 ? -INFINITY : c - 1.0, hi = c == n ? INFINITY : double(c);
    return Phi((hi - m) / s) - Phi((lo - m) / s);
  };
  std::vector<double> own(n + 1), fr(n + 1);
  for (int c = 0; c <= n; ++c) {
    own[c] = cell_prob(c, m1);
    fr[c] = cell_prob(c, mf);
  }
  std::vector<int> cell(n, 0);
  double total = 0.0;
  for (;;) {
    double p = own[cell[0]];
    for (int j = 1; j < n; ++j) p *= fr[cell[j]];
    for (int e = 0; e <= n; ++e) {
      int le = 0, at = 0;
      for (int j = 0; j < n; ++j) {
        le += cell[j] <= e - 1;
        at += cell[j] == e;
      }
      if (le == e && at == 0) {  // the lowest equilibrium
        const int own = cell[0] <= e - 1;
        if (own == y && e - own == k) total += p;
        break;
      }
    }
    int j = 0;
    while (j < n && ++cell[j] > n) cell[j++] = 0;
    if (j == n) break;
  }
  return total;
}

double table_probability(const IV& table, int k, int n, double m1, double mf, double s) {
  const int rows = maxregions(n);
  double total = 0.0;
  for (int r = 0; r < rows; ++r) {
    if (table[r] == 0) continue;
    double p = 1.0;
    for (int j = 0; j < n; ++j) {
      const double lo = table[static_cast<std::size_t>(1 + j) * rows + r];
      const double hi = table[static_cast<std::size_t>(1 + n + j) * rows + r];
      const double m = j == 0 ? m1 : mf;
      p *= (hi >= H ? 1.0 : Phi((hi - m) / s)) - (lo <= -H ? 0.0 : Phi((lo - m) / s));
    }
    total += table[r] * p;
  }
  double c = 1;
  for (int i = 0; i < k; ++i) c = c * (n - 1 - i) / (i + 1);
  return c * total;
}

TEST(Eqregion, FiveMembersAllChoosingOneMatchesTheTrueProbability) {
  // The case that shows the fault of multiplying the candidates' own coefficients.
  const double truth = exact_low_activity(1, 4, 5, 0.9, 1.6, 1.3);
  EXPECT_NEAR(truth, 0.33029, 0.00011);
  EXPECT_NEAR(table_probability(eqregion(1, 4, 5), 4, 5, 0.9, 1.6, 1.3), truth, 1e-12);
  EXPECT_NEAR(table_probability(eqregion_product_weights(1, 4, 5), 4, 5, 0.9, 1.6, 1.3), 0.33180,
              5e-5);
}

class EqregionExact : public ::testing::TestWithParam<int> {};

TEST_P(EqregionExact, EveryOutcomeMatchesEnumeration) {
  const int n = GetParam();
  double sum = 0.0;
  for (int y = 0; y <= 1; ++y)
    for (int k = 0; k < n; ++k) {
      const double truth = exact_low_activity(y, k, n, 0.7, 1.1 + 0.1 * n, 1.0 + 0.1 * n);
      sum += truth;
      EXPECT_NEAR(table_probability(eqregion(y, k, n), k, n, 0.7, 1.1 + 0.1 * n, 1.0 + 0.1 * n),
                  truth, 1e-12)
          << "y " << y << " k " << k;
    }
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(GroupSizes, EqregionExact, ::testing::Values(2, 3, 4, 5, 6, 7));

}  // namespace
}  // namespace norv
