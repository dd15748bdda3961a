// The equilibrium finder and the selection rules, on hand-worked groups.
#include <gtest/gtest.h>

#include <vector>

#include "equilibrium.h"

namespace norv::sim {
namespace {

struct Group {
  const char* what;
  std::vector<double> propensity;
  double gamma;
  std::vector<int> counts;
};

class EquilibriumCounts : public ::testing::TestWithParam<Group> {};

TEST_P(EquilibriumCounts, FindsEverySelfConsistentCount) {
  const auto& g = GetParam();
  EXPECT_EQ(equilibrium_counts(g.propensity, g.gamma), g.counts) << g.what;
}

// Worked by hand from "chooses 1 iff propensity + gamma * others/(n-1) > 0".
INSTANTIATE_TEST_SUITE_P(
    HandWorked, EquilibriumCounts,
    ::testing::Values(
        // n = 4, gamma = 3: one more member choosing 1 adds 1. Nobody or the two
        // -0.5 members choosing 1 are both stable: two equilibria.
        Group{"two equilibria", {-0.5, -0.5, -5.5, -5.5}, 3.0, {0, 2}},
        Group{"two equilibria, shuffled", {-5.5, -0.5, -5.5, -0.5}, 3.0, {0, 2}},
        // The two 4.5 members choose 1 whatever happens; the others never do.
        Group{"one equilibrium", {4.5, -3.5, 4.5, -3.5}, 3.0, {2}},
        Group{"no peer effect", {0.3, -0.2, 1.0}, 0.0, {2}},
        Group{"all or nobody", {-0.1, -0.1, -0.1}, 1.0, {0, 3}},
        // n = 5, gamma = 4 (step 1): 0, 2 and 4 members choosing 1 are all stable.
        Group{"three equilibria", {-2.5, -0.5, -4.5, -2.5, -0.5}, 4.0, {0, 2, 4}},
        // Zero propensity does not choose 1 on its own (strict inequality).
        Group{"boundary pair", {0.0, 0.0}, 1.0, {0, 2}}, Group{"alone, inclined", {0.5}, 2.0, {1}},
        Group{"alone, averse", {-0.5}, 2.0, {0}},
        Group{"everybody", {0.1, 0.2, 0.3, 0.4}, 0.5, {4}},
        Group{"nobody", {-1.0, -2.0, -3.0}, 1.5, {0}}));

struct Pick {
  std::vector<int> counts;
  Selection rule;
  double u;
  int want;
};

class SelectEquilibrium : public ::testing::TestWithParam<Pick> {};

TEST_P(SelectEquilibrium, PicksByTheRule) {
  const auto& c = GetParam();
  EXPECT_EQ(select_equilibrium(c.counts, c.rule, c.u), c.want);
}

INSTANTIATE_TEST_SUITE_P(Rules, SelectEquilibrium,
                         ::testing::Values(Pick{{0, 2, 4}, Selection::low, 0.9, 0},
                                           Pick{{0, 2, 4}, Selection::high, 0.1, 4},
                                           Pick{{0, 2, 4}, Selection::random, 0.0, 0},
                                           Pick{{0, 2, 4}, Selection::random, 0.3333, 0},
                                           Pick{{0, 2, 4}, Selection::random, 0.34, 2},
                                           Pick{{0, 2, 4}, Selection::random, 0.6667, 4},
                                           Pick{{0, 2, 4}, Selection::random, 0.9999999, 4},
                                           Pick{{1, 3}, Selection::random, 0.5, 3},
                                           Pick{{2}, Selection::low, 0.5, 2},
                                           Pick{{2}, Selection::high, 0.5, 2},
                                           Pick{{2}, Selection::random, 0.99, 2}));

TEST(MembersChoosing, TheMostInclinedChooseOne) {
  const std::vector<double> a = {-2.5, -0.5, -4.5, -2.5, -0.5};
  EXPECT_EQ(members_choosing(a, 0), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(members_choosing(a, 2), (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(members_choosing(a, 4), (std::vector<bool>{true, true, false, true, true}));
}

TEST(MembersChoosing, TiesGoToTheEarlierMember) {
  EXPECT_EQ(members_choosing(std::vector<double>{1.0, 1.0, 1.0}, 2),
            (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace norv::sim
