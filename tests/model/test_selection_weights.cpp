// The hybrid's selection weights against a plain implementation of the equilibrium test:
// a draw has an equilibrium with e members choosing 1 when exactly e integer thresholds
// (floors of the real ones) are at most e - 2 and none equals e - 1. The weights must be
// the same bits for every rule, group size, number of draws (also not a multiple of the
// lane width) and kind of threshold: ties, values on and just below an integer, far out,
// infinite and NaN.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/simulators.h"

namespace norv {
namespace {

// Equilibrium counts e = 0..n of one draw, straight from the rule.
std::vector<int> equilibria(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<int> found;
  for (int e = 0; e <= n; ++e) {
    int at_most = 0, equal = 0;
    for (double v : x) {
      const double t = std::floor(v);
      at_most += t <= e - 2;
      equal += t == e - 1;
    }
    if (at_most == e && equal == 0) found.push_back(e);
  }
  return found;
}

double reference_weight(const std::vector<double>& x, int K, Selection rule) {
  const std::vector<int> eq = equilibria(x);
  switch (rule) {
    case Selection::upper_bound:
      return 1.0;
    case Selection::low:
      // The hybrid's draws lie in the box of the outcome with K members choosing 1, where
      // K - 1 cannot be an equilibrium; the weights test the counts below that only.
      for (int e : eq)
        if (e < K - 1) return 0.0;
      return 1.0;
    case Selection::high:
      for (int e : eq)
        if (e > K) return 0.0;
      return 1.0;
    case Selection::random:
      return eq.empty() ? 0.0 : 1.0 / static_cast<double>(eq.size());
    case Selection::lower_bound:
      return eq.size() > 1 ? 0.0 : 1.0;
  }
  return -1.0;
}

// A threshold of one of several kinds, mostly near the counts where ties decide.
double threshold(std::mt19937_64& gen, int n) {
  std::uniform_int_distribution<int> kind(0, 9), count(-3, n + 2);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double c = count(gen);
  switch (kind(gen)) {
    case 0:
      return c;  // on an integer
    case 1:
      return std::nextafter(c, -1e300);  // just below
    case 2:
      return std::nextafter(c, 1e300);
    case 3:
      return unit(gen) < 0.5 ? -1e300 : 1e300;
    case 4:
      return unit(gen) < 0.5 ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
    case 5:
      return unit(gen) < 0.9 ? c - 0.5 : std::numeric_limits<double>::quiet_NaN();
    case 6:
      return (unit(gen) - 0.5) * 1e4;
    default:
      return c + unit(gen);
  }
}

struct Layout {
  int n;
  int S;
};

class SelectionAgainstTheRule : public ::testing::TestWithParam<Layout> {};

TEST_P(SelectionAgainstTheRule, SameWeightsForEveryRule) {
  const auto [n, S] = GetParam();
  std::mt19937_64 gen(1000u * static_cast<unsigned>(n) + static_cast<unsigned>(S));
  const std::size_t sS = static_cast<std::size_t>(S);
  std::vector<double> X(static_cast<std::size_t>(n) * sS), sel(sS);
  long with_several = 0;
  for (int rep = 0; rep < 40; ++rep) {
    for (double& v : X) v = threshold(gen, n);
    if (rep % 4 == 0) {
      // Exact ties: whole draws copied from draw 0.
      for (std::size_t s = 1; s < sS; s += 2)
        for (int j = 0; j < n; ++j) X[j * sS + s] = X[j * sS];
    }
    std::vector<std::vector<double>> draws(sS, std::vector<double>(static_cast<std::size_t>(n)));
    for (std::size_t s = 0; s < sS; ++s)
      for (int j = 0; j < n; ++j) draws[s][static_cast<std::size_t>(j)] = X[j * sS + s];
    for (const auto& d : draws) {
      with_several += equilibria(d).size() > 1;
    }
    for (int K = 0; K <= n; ++K) {
      for (Selection rule : {Selection::low, Selection::high, Selection::random,
                             Selection::lower_bound, Selection::upper_bound}) {
        selection_weights(X.data(), n, S, K, rule, sel.data());
        for (std::size_t s = 0; s < sS; ++s) {
          const double want = reference_weight(draws[s], K, rule);
          ASSERT_EQ(std::bit_cast<std::uint64_t>(sel[s]), std::bit_cast<std::uint64_t>(want))
              << "n " << n << " draw " << s << " K " << K << " rule " << static_cast<int>(rule)
              << " weight " << sel[s] << " want " << want;
        }
      }
    }
  }
  // The threshold sets reach several equilibria in one draw. (None is not reachable: the
  // best responses are monotone, and a NaN threshold acts as +infinity.)
  if (n >= 3) {
    EXPECT_GT(with_several, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, SelectionAgainstTheRule,
                         ::testing::Values(Layout{1, 1}, Layout{2, 5}, Layout{3, 4}, Layout{4, 7},
                                           Layout{5, 100}, Layout{6, 13}, Layout{7, 2},
                                           Layout{8, 9}, Layout{9, 16}, Layout{10, 3},
                                           Layout{11, 101}, Layout{11, 6}),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                           return "n" + std::to_string(i.param.n) + "_S" +
                                  std::to_string(i.param.S);
                         });

// Draws with one equilibrium only at the extreme counts 0 and n, and with every count an
// equilibrium but one: the ends of the packed counts.
TEST(SelectionAgainstTheRule, ExtremeCounts) {
  for (int n = 1; n <= 11; ++n) {
    std::vector<double> none_choose(n, 100.0), all_choose(n, -100.0), staircase(n);
    for (int j = 0; j < n; ++j) staircase[j] = j - 1.5;  // floors -2, -1, 0, ...
    for (const auto& x : {none_choose, all_choose, staircase}) {
      const std::vector<int> eq = equilibria(x);
      for (int K = 0; K <= n; ++K)
        for (Selection rule :
             {Selection::low, Selection::high, Selection::random, Selection::lower_bound}) {
          double sel = -1.0;
          selection_weights(x.data(), n, 1, K, rule, &sel);
          EXPECT_EQ(sel, reference_weight(x, K, rule)) << "n " << n << " K " << K;
        }
    }
  }
}

}  // namespace
}  // namespace norv
