/*
 * Pins the random number generator to exact states and values. The state runs from 1 to 2^31 - 2
 * and is seeded from the calendar clock only when the first draw needs it; restore() with seeded
 * set bypasses that. Fixed clocks and restored states make each test repeatable. The uniform
 * fills, setseed and randint all advance the same state, so many tests check the state as well as
 * the values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "numerics/rng.h"

namespace norv {
namespace {

// Values below were computed independently with exact integer arithmetic
// (x <- 16807 x mod 2^31-1) and IEEE single rounding.

Rng fixed_clock_rng(std::int64_t calendar, int second_of_day) {
  return Rng({[calendar] { return calendar; }, [second_of_day] { return second_of_day; }});
}

TEST(ParkMiller, TenThousandthValueFromOne) {
  std::int32_t x = 1;
  // The step maps the states one-to-one, so a single wrong step would carry through to the last
  // value.
  for (int i = 0; i < 10000; ++i) x = park_miller_step(x);
  EXPECT_EQ(x, 1043618065);
}

TEST(ParkMiller, StepsNearTheTopOfTheRangeStayInRange) {
  // 739806647 steps to 2^31 - 2, the largest state; Schrage's wrap is exercised.
  EXPECT_EQ(park_miller_step(739806647), 2147483646);
  EXPECT_EQ(park_miller_step(2147483646), 2147466840);  // 16807 * (m - 1) mod m = m - 16807
}

struct SeedCase {
  std::int64_t calendar;
  std::int32_t first_state;  // state after the first draw
};

class LazySeed : public ::testing::TestWithParam<SeedCase> {};

TEST_P(LazySeed, FirstDrawIsTheStepAfterTheSeed) {
  Rng rng = fixed_clock_rng(GetParam().calendar, 0);
  EXPECT_FALSE(rng.seeded());
  double u = 0.0;
  runif0d(rng, u);
  EXPECT_TRUE(rng.seeded());
  EXPECT_EQ(rng.state(), GetParam().first_state);
  EXPECT_EQ(u, static_cast<double>(GetParam().first_state) / 2147483647.0);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LazySeed,
    ::testing::Values(SeedCase{0, 16807},                // seed 1
                      SeedCase{1700000000, 1587566846},  // seed 1777547009 (wrapped product)
                      SeedCase{868985321, 16807},        // seed would be 0: replaced by 1
                      SeedCase{1737970642, 16807}));     // seed would be 2^31-1: replaced by 1

TEST(Uniform, TwoDoubleDrawsFromAGivenState) {
  Rng rng;
  rng.restore({.x = 42, .seeded = true});
  std::vector<double> v(2);
  runif1d(rng, v);
  EXPECT_EQ(v[0], 705894.0 / 2147483647.0);
  EXPECT_EQ(v[1], 1126542223.0 / 2147483647.0);
}

TEST(Uniform, EmptyFillsConsumeNoDraw) {
  Rng rng = fixed_clock_rng(1700000000, 0);
  std::vector<double> d;
  std::vector<float> s;
  std::vector<std::int32_t> k;
  runif1d(rng, d);
  runif2d(rng, d);
  runif1s(rng, s);
  runif2s(rng, s);
  randint(rng, k);
  // An empty fill must not even trigger the lazy seeding, which would read the clock.
  EXPECT_FALSE(rng.seeded());
  rng.restore({.x = 5, .seeded = true});
  runif1d(rng, d);
  randint(rng, k);
  EXPECT_EQ(rng.state(), 5);
}

TEST(Uniform, MatrixFillsTakeOneStepPerElementInStorageOrder) {
  Rng a;
  a.restore({.x = 1, .seeded = true});
  std::vector<double> m(6);
  runif2d(a, m);
  Rng b;
  b.restore({.x = 1, .seeded = true});
  for (double v : m) EXPECT_EQ(v, runif0d(b));
  EXPECT_EQ(a.state(), b.state());
}

struct SingleCase {
  std::int32_t before;
  float value;
};

class SingleDraw : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleDraw, RoundsStateTimesTwoToTheMinus31) {
  Rng rng;
  rng.restore({.x = GetParam().before, .seeded = true});
  // No draw can be negative, so a value left unwritten would show.
  float u = -1.0f;
  runif0s(rng, u);
  // Floats just below 2^31 are 128 apart. 2^31 - 64 lies halfway and rounds to even, up to 2^31,
  // giving 1.0; 2^31 - 65 rounds down to 2^31 - 128, giving 1 - 2^-24. A single draw can therefore
  // be exactly 1, unlike a double one.
  EXPECT_EQ(u, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Rounding, SingleDraw,
                         ::testing::Values(SingleCase{739806647, 1.0f},   // steps to 2^31 - 2
                                           SingleCase{1510662174, 1.0f},  // steps to 2^31 - 64
                                           SingleCase{102985174,
                                                      0.99999994f},  // steps to 2^31 - 65
                                           SingleCase{1, 16807.0f * 0x1p-31f}));

struct SetseedCase {
  int second_of_day;
  std::int32_t state_after;  // from state 1
};

class Setseed : public ::testing::TestWithParam<SetseedCase> {};

TEST_P(Setseed, DiscardsSecondOfDayModulo40000Draws) {
  Rng rng = fixed_clock_rng(0, GetParam().second_of_day);
  rng.restore({.x = 1, .seeded = true});
  // The number of draws thrown away is the second modulo 40000: 40000 leaves none, and 86399
  // leaves 6399.
  setseed(rng);
  EXPECT_EQ(rng.state(), GetParam().state_after);
}

INSTANTIATE_TEST_SUITE_P(Clock, Setseed,
                         ::testing::Values(SetseedCase{0, 1}, SetseedCase{40000, 1},
                                           SetseedCase{1, 16807},
                                           SetseedCase{86399, 1487507941}));  // 6399 draws

TEST(Setseed, FirstDrawOfSetseedSeedsFromTheCalendar) {
  Rng rng = fixed_clock_rng(1700000000, 1);
  // The one discarded draw does the seeding itself, so the state ends where a first runif0d would
  // leave it.
  setseed(rng);
  EXPECT_TRUE(rng.seeded());
  EXPECT_EQ(rng.state(), 1587566846);
}

TEST(Setseed, ZeroCountLeavesTheGeneratorUnseeded) {
  Rng rng = fixed_clock_rng(1700000000, 80000);
  // 80000 modulo 40000 is 0: no draw is made, so the seeding still waits for the first real one.
  setseed(rng);
  EXPECT_FALSE(rng.seeded());
}

TEST(Randint, FiveDrawsFromStateOne) {
  Rng rng;
  rng.restore({.x = 1, .seeded = true});
  std::vector<std::int32_t> k(5);
  randint(rng, k);
  // The vector's length is also the top value. The third state, 1622650073, gives about 0.756;
  // times 5 that is 3.78, which falls in the fourth of five equal parts, hence 4.
  EXPECT_EQ(k, (std::vector<std::int32_t>{1, 1, 4, 3, 3}));
}

TEST(Randint, SingleDrawOfOneMapsToN) {
  Rng rng;
  rng.restore({.x = 739806647, .seeded = true});  // first single draw is exactly 1.0
  std::vector<std::int32_t> k(3);
  randint(rng, k);
  // Scaling 1.0 by 3 and adding 1 would give 4, one past the top, so this draw must be held at 3.
  EXPECT_EQ(k[0], 3);
  for (std::int32_t v : k) {
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 3);
  }
}

TEST(Randint, LengthOneGivesOne) {
  Rng rng;
  rng.restore({.x = 123456, .seeded = true});
  std::vector<std::int32_t> k(1, 0);
  randint(rng, k);
  EXPECT_EQ(k[0], 1);
  // One step is used up even though only one result is possible.
  EXPECT_EQ(rng.state(), park_miller_step(123456));
}

}  // namespace
}  // namespace norv
