/*
 * Checks the one-sided numerical gradient computed by dloglikelihood. The objectives passed in
 * record the points they receive, so the tests can see the size and sign of each step, which
 * coordinate moved and how many evaluations were made. The caller supplies the value at the base
 * point, and the routine does not evaluate it again. A last test holds the batch form to the same
 * points and bits as the single-point form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/gradient.h"

namespace norv {
namespace {

// The expected steps follow 1e-8 * max(|b|, 0.01) with the sign of b: 250 gives 2.5e-6, while
// 0.005 falls under the floor and gives 1e-10. Negative zero counts as negative.
struct StepCase {
  double b;
  double step;     // expected h
  double rel_tol;  // tolerance relative to |step|; 0 for an exact step
};

class GradientStep : public ::testing::TestWithParam<StepCase> {};

// The step taken is read off the perturbed point the objective sees.
TEST_P(GradientStep, PointsAwayFromZeroWithAFloorOnTheScale) {
  const StepCase c = GetParam();
  std::vector<double> seen;
  const Objective f = [&](std::span<const double> b) {
    seen.push_back(b[0]);
    return 0.0;
  };
  const std::vector<double> b{c.b};
  std::vector<double> g(1);
  dloglikelihood(f, b, 0.0, g);
  ASSERT_EQ(seen.size(), 1U);
  const double h = seen[0] - c.b;
  // At b = 0 the perturbed point is the step itself, so equality can be exact. Elsewhere b + h is
  // rounded, and subtracting b recovers h only approximately.
  if (c.rel_tol == 0.0)
    EXPECT_EQ(h, c.step);
  else
    EXPECT_NEAR(h, c.step, c.rel_tol * std::fabs(c.step));
  EXPECT_EQ(std::signbit(h), std::signbit(c.step));
}

INSTANTIATE_TEST_SUITE_P(Steps, GradientStep,
                         ::testing::Values(StepCase{0.0, 1e-10, 0.0}, StepCase{-0.0, -1e-10, 0.0},
                                           StepCase{0.005, 1e-10, 1e-6},
                                           StepCase{-0.005, -1e-10, 1e-6},
                                           StepCase{-3.0, -3e-8, 1e-6},
                                           StepCase{250.0, 2.5e-6, 1e-6}));

// A linear objective has no truncation error, so only rounding remains. The value here is about
// 4.4, with a spacing near 9e-16; divided by the smallest step, 1e-10, that is about 1e-5, inside
// the 1e-4 tolerance.
TEST(Gradient, LinearObjectiveGivesItsCoefficientsWhateverTheSigns) {
  const std::vector<double> c{2.5, -1.0, 0.0, 7.0, -0.25};
  const Objective f = [&](std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) s += c[i] * b[i];
    return s;
  };
  const std::vector<double> b{1.0, -2.0, 0.0, -0.0, 0.4};
  std::vector<double> g(b.size());
  dloglikelihood(f, b, f(b), g);
  for (std::size_t j = 0; j < c.size(); ++j) EXPECT_NEAR(g[j], c[j], 1e-4) << "j=" << j;
}

TEST(Gradient, OneEvaluationPerCoordinateEachMovingOnlyThatCoordinate) {
  const std::vector<double> b{0.3, -1.5, 2.0};
  std::vector<std::vector<double>> seen;
  const Objective f = [&](std::span<const double> p) {
    seen.emplace_back(p.begin(), p.end());
    return p[0] * p[0] + 3.0 * p[1] * p[1] * p[1] + p[2];
  };
  // With b[0] = 0.3 the step is about 3e-9, so an error of 1e-6 in f0 would shift g[0] by more
  // than 300.
  std::vector<double> g(3);
  // f0 is taken from the caller as given, so a wrong value shows in every component.
  dloglikelihood(f, b, 0.09 - 10.125 + 2.0, g);
  ASSERT_EQ(seen.size(), 3U);
  // The unmoved coordinates must match b exactly, which also shows that each one is restored
  // before the next is moved.
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < 3; ++i) {
      if (i == j)
        EXPECT_NE(seen[j][i], b[i]);
      else
        EXPECT_EQ(seen[j][i], b[i]);
    }
  EXPECT_NEAR(g[0], 0.6, 1e-5);
  EXPECT_NEAR(g[1], 9.0 * 2.25, 1e-4);
  EXPECT_NEAR(g[2], 1.0, 1e-5);
}

// The batch form hands the same points in one batch, in coordinate order, and gives the
// same bits as the points evaluated one by one.
TEST(Gradient, BatchOfThePerturbedPointsGivesTheSameBits) {
  // The final 0.0 brings the floor on the step into the comparison.
  const std::vector<double> b{0.3, -1.5, 2.0, 0.0};
  const Objective f = [](std::span<const double> p) {
    return std::exp(p[0]) * p[1] + std::sin(p[2]) / 3.0 + p[3] * p[3] * 1e3;
  };
  std::vector<std::vector<double>> one_by_one;
  const Objective seen_f = [&](std::span<const double> p) {
    one_by_one.emplace_back(p.begin(), p.end());
    return f(p);
  };
  int batches = 0;
  std::vector<std::vector<double>> batched;
  const BatchObjective batch = [&](std::span<const std::vector<double>> points,
                                   std::span<double> values) {
    ++batches;
    for (std::size_t k = 0; k < points.size(); ++k) {
      batched.push_back(points[k]);
      values[k] = f(points[k]);
    }
  };
  std::vector<double> g1(b.size()), g2(b.size());
  // The base value comes from f, not seen_f, so one_by_one holds only the perturbed points.
  dloglikelihood(seen_f, b, f(b), g1);
  dloglikelihood(batch, b, f(b), g2);
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(batched, one_by_one);
  for (std::size_t j = 0; j < b.size(); ++j) EXPECT_EQ(g1[j], g2[j]) << "j=" << j;
}

}  // namespace
}  // namespace norv
