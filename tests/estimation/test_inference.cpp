#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/layout.h"
#include "estimation/inference.h"
#include "estimation/preparation.h"
#include "numerics/normal.h"
#include "numerics/rng.h"
#include "support/log_reader.h"
#include "support/numbers.h"

namespace norv {
namespace {

using norv_test::lines_of;
using norv_test::Phi;

// ---- small models with known derivatives ----

// l(b) = c - 1/2 (b - m)' A (b - m), A symmetric (p x p by column).
struct Quadratic {
  std::vector<double> a;
  std::vector<double> m;
  double c = 0.0;
  double operator()(std::span<const double> b) const {
    const std::size_t p = m.size();
    double q = 0.0;
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t i = 0; i < p; ++i) q += (b[i] - m[i]) * a[j * p + i] * (b[j] - m[j]);
    return c - 0.5 * q;
  }
};

// A probit on rows x (nobs x p by column) with choices y: l = sum log Phi(q_k x_k'b),
// q_k = 2 y_k - 1. Its derivatives in closed form: with u = q x'b and
// lambda = phi(u) / Phi(u), the score is q lambda x and the Hessian -lambda (lambda + u) x x'.
struct Probit {
  std::vector<double> x;
  std::vector<double> y;
  std::size_t nobs() const { return y.size(); }
  std::size_t p() const { return x.size() / y.size(); }

  static double phi(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi); }
  double u(std::span<const double> b, std::size_t k) const {
    double z = 0.0;
    for (std::size_t i = 0; i < p(); ++i) z += x[i * nobs() + k] * b[i];
    return (2.0 * y[k] - 1.0) * z;
  }
  void terms(std::span<const double> b, std::span<double> out) const {
    for (std::size_t k = 0; k < nobs(); ++k) out[k] = std::log(Phi(u(b, k)));
  }
  double loglik(std::span<const double> b) const {
    std::vector<double> t(nobs());
    terms(b, t);
    double s = 0.0;
    for (double v : t) s += v;
    return s;
  }
  std::vector<double> scores(std::span<const double> b) const {  // nobs x p
    std::vector<double> s(nobs() * p());
    for (std::size_t k = 0; k < nobs(); ++k) {
      const double uk = u(b, k);
      const double lambda = phi(uk) / Phi(uk);
      for (std::size_t i = 0; i < p(); ++i)
        s[i * nobs() + k] = (2.0 * y[k] - 1.0) * lambda * x[i * nobs() + k];
    }
    return s;
  }
  std::vector<double> gradient(std::span<const double> b) const {
    const std::vector<double> s = scores(b);
    std::vector<double> g(p(), 0.0);
    for (std::size_t i = 0; i < p(); ++i)
      for (std::size_t k = 0; k < nobs(); ++k) g[i] += s[i * nobs() + k];
    return g;
  }
  std::vector<double> hessian(std::span<const double> b) const {
    std::vector<double> h(p() * p(), 0.0);
    for (std::size_t k = 0; k < nobs(); ++k) {
      const double uk = u(b, k);
      const double lambda = phi(uk) / Phi(uk);
      const double w = lambda * (lambda + uk);
      for (std::size_t j = 0; j < p(); ++j)
        for (std::size_t i = 0; i < p(); ++i)
          h[j * p() + i] -= w * x[i * nobs() + k] * x[j * nobs() + k];
    }
    return h;
  }
};

LogLikelihood loglik_of(const Probit& m) {
  return [&m](std::span<const double> b) { return m.loglik(b); };
}
ObservationLogLikelihoods terms_of(const Probit& m) {
  return [&m](std::span<const double> b, std::span<double> out) { m.terms(b, out); };
}

// The inverse of a 2 x 2 or 3 x 3 matrix by cofactors (by column; symmetric input).
std::vector<double> small_inverse(const std::vector<double>& a) {
  if (a.size() == 4) {
    const double det = a[0] * a[3] - a[1] * a[2];
    return {a[3] / det, -a[1] / det, -a[2] / det, a[0] / det};
  }
  auto e = [&](int i, int j) { return a[static_cast<std::size_t>(j * 3 + i)]; };
  std::vector<double> inv(9);
  const double det = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                     e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                     e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // cofactor of (j, i) gives inverse (i, j)
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      inv[static_cast<std::size_t>(j * 3 + i)] =
          (e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0)) / det;
    }
  return inv;
}

// x y x for symmetric p x p matrices, by the definition.
std::vector<double> sandwich(const std::vector<double>& x, const std::vector<double>& y,
                             std::size_t p) {
  std::vector<double> r(p * p, 0.0);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t k = 0; k < p; ++k)
        for (std::size_t l = 0; l < p; ++l)
          r[j * p + i] += x[k * p + i] * y[l * p + k] * x[j * p + l];
  return r;
}

// ---- steps and evaluation points ----

struct StepCase {
  double b;
  double nominal;  // 2^-13 max(|b|, 1)
  bool exact;      // the two points are exactly b +- h
};

class InferenceSteps : public ::testing::TestWithParam<StepCase> {};

// The points are read off what the log-likelihood sees: b, b + h, b - h.
TEST_P(InferenceSteps, ScaledToTheParameterAndSymmetric) {
  const StepCase c = GetParam();
  std::vector<double> seen;
  const LogLikelihood l = [&](std::span<const double> b) {
    seen.push_back(b[0]);
    return 0.0;
  };
  const std::vector<double> b{c.b};
  const NumericalHessian h = numerical_hessian(l, b);
  ASSERT_EQ(seen.size(), 3U);
  ASSERT_EQ(h.steps.size(), 1U);
  const double step = h.steps[0];
  EXPECT_EQ(step, difference_steps(b)[0]);
  // Within the rounding of b + nominal: half a unit in the last place of the far point.
  EXPECT_NEAR(step, c.nominal, 0x1p-51 * (std::fabs(c.b) + c.nominal));
  EXPECT_EQ(seen[0], c.b);
  if (c.exact) {
    EXPECT_EQ(seen[1] - c.b, step);
    EXPECT_EQ(c.b - seen[2], step);
  } else {
    // Below 2^-13 the points are rounded by at most 2^-64.
    EXPECT_NEAR(seen[1] - c.b, step, 0x1p-64);
    EXPECT_NEAR(c.b - seen[2], step, 0x1p-64);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InferenceSteps,
    ::testing::Values(StepCase{0.0, 0x1p-13, true}, StepCase{-0.0, 0x1p-13, true},
                      StepCase{0x1p-13, 0x1p-13, true}, StepCase{0.3, 0x1p-13, true},
                      StepCase{-0.3, 0x1p-13, true}, StepCase{0.999, 0x1p-13, true},
                      StepCase{1.0, 0x1p-13, true}, StepCase{-3.0, 3.0 * 0x1p-13, true},
                      StepCase{250.0, 250.0 * 0x1p-13, true},
                      StepCase{-1.7e6, 1.7e6 * 0x1p-13, true}, StepCase{1e-7, 0x1p-13, false},
                      StepCase{-3e-5, 0x1p-13, false}));

// Every point the Hessian needs, and no other: b, b +- h_i e_i, and the four corners
// b +- h_i e_i +- h_j e_j of each pair; 2p^2 + 1 calls, each point once. The scores take
// the 2p axial points.
TEST(InferenceHessian, EvaluatesEachPointOfTheStencilOnce) {
  for (std::size_t p = 1; p <= 4; ++p) {
    std::vector<double> b(p);
    for (std::size_t i = 0; i < p; ++i) b[i] = 0.5 * static_cast<double>(i) - 0.75;
    std::vector<std::vector<double>> seen;
    const LogLikelihood l = [&](std::span<const double> x) {
      seen.emplace_back(x.begin(), x.end());
      return 0.0;
    };
    const NumericalHessian h = numerical_hessian(l, b);
    EXPECT_EQ(h.evaluations, static_cast<long>(2 * p * p + 1)) << "p=" << p;
    ASSERT_EQ(seen.size(), 2 * p * p + 1) << "p=" << p;

    std::set<std::vector<double>> expected{b};
    for (std::size_t i = 0; i < p; ++i)
      for (double si : {1.0, -1.0}) {
        std::vector<double> x = b;
        x[i] += si * h.steps[i];
        expected.insert(x);
        for (std::size_t j = i + 1; j < p; ++j)
          for (double sj : {1.0, -1.0}) {
            std::vector<double> y = x;
            y[j] += sj * h.steps[j];
            expected.insert(y);
          }
      }
    EXPECT_EQ(expected.size(), 2 * p * p + 1) << "p=" << p;
    EXPECT_EQ(std::set<std::vector<double>>(seen.begin(), seen.end()), expected) << "p=" << p;

    long calls = 0;
    const ObservationLogLikelihoods terms = [&](std::span<const double>, std::span<double> t) {
      ++calls;
      std::fill(t.begin(), t.end(), 0.0);
    };
    const ObservationScores s = observation_scores(terms, b, h.steps, 3);
    EXPECT_EQ(s.evaluations, static_cast<long>(2 * p));
    EXPECT_EQ(calls, s.evaluations);
    EXPECT_EQ(s.scores.size(), 3 * p);
  }
}

// ---- (a) a quadratic log-likelihood: every figure exact ----

// A = L L' with L = [2 0 0; 1 1 0; -1 2 4]: a power of two on L's diagonal makes the
// Cholesky factor and the inverse exact, and with the points dyadic (steps 2^-13 and 3 2^-13,
// 6 2^-13) every value of l is exact, so the differences are too.
//   A = [4 2 -2; 2 2 1; -2 1 21],  A^-1 = [41/64 -11/16 3/32; -11/16 5/4 -1/8; 3/32 -1/8 1/16]
// (A A^-1 = I by hand: row 1 times column 1 is 41/16 - 22/16 - 3/16 = 1).
struct QuadraticCase {
  const char* name;
  std::vector<double> b;
  std::vector<double> gradient;  // -A (b - m)
  double gain;                   // 1/2 (b - m)' A (b - m) = l(m) - l(b)
};

class InferenceQuadratic : public ::testing::TestWithParam<QuadraticCase> {};

TEST_P(InferenceQuadratic, HessianCovarianceGradientAndGainAreExact) {
  const QuadraticCase& c = GetParam();
  const Quadratic q{{4, 2, -2, 2, 2, 1, -2, 1, 21}, {0.25, 0.5, -0.5}, 7.25};
  const NumericalHessian h = numerical_hessian(q, c.b);
  EXPECT_EQ(h.value, 7.25 - c.gain);
  EXPECT_EQ(h.hessian, (std::vector<double>{-4, -2, 2, -2, -2, -1, 2, -1, -21}));
  EXPECT_EQ(h.gradient, c.gradient);
  EXPECT_EQ(h.evaluations, 19);

  const Covariances cov = covariances(h.hessian, {}, 3);
  ASSERT_TRUE(cov.available);
  EXPECT_EQ(cov.classical, (std::vector<double>{41.0 / 64, -11.0 / 16, 3.0 / 32, -11.0 / 16,
                                                5.0 / 4, -1.0 / 8, 3.0 / 32, -1.0 / 8, 1.0 / 16}));
  EXPECT_TRUE(cov.robust.empty());
  EXPECT_EQ(standard_errors(cov.classical, 3),
            (std::vector<double>{std::sqrt(41.0 / 64), std::sqrt(5.0 / 4), 0.25}));

  const ConvergenceFigures f = convergence_figures(h.gradient, cov);
  const double gg =
      c.gradient[0] * c.gradient[0] + c.gradient[1] * c.gradient[1] + c.gradient[2] * c.gradient[2];
  EXPECT_EQ(f.gradient_norm, std::sqrt(gg));
  ASSERT_TRUE(f.predicted_gain.has_value());
  EXPECT_EQ(*f.predicted_gain, c.gain);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InferenceQuadratic,
    ::testing::Values(
        // b - m = (1/4, -3/4, 5/4): A (b - m) = (-3, 1/4, 25).
        QuadraticCase{"UnitSteps", {0.5, -0.25, 0.75}, {3, -0.25, -25}, 15.15625},
        // b - m = (11/4, -13/2, 3/2), steps 3 2^-13 and 6 2^-13 for the first two:
        // A (b - m) = (11 - 13 - 3, 11/2 - 13 + 3/2, -11/2 - 13/2 + 63/2) = (-5, -6, 39/2).
        QuadraticCase{
            "ScaledSteps", {3.0, -6.0, 1.0}, {5, 6, -19.5}, 0.5 * (-55.0 / 4 + 39 + 117.0 / 4)},
        // At the maximum: no gradient, no gain.
        QuadraticCase{"AtTheMaximum", {0.25, 0.5, -0.5}, {0, 0, 0}, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- (b) a probit on a small fixed data set against its closed forms ----

// Eight observations, a constant and two columns, at a point that is not the maximum.
Probit small_probit() {
  return Probit{{1,    1,    1,   1,    1,    1,    1,    1,     // constant
                 0.5,  -1.2, 1.8, 0.3,  -0.7, 1.1,  -1.9, 0.0,   // x1
                 -0.4, 0.9,  0.2, -1.5, 1.3,  -0.6, 0.8,  1.7},  // x2
                {1, 0, 1, 0, 1, 1, 0, 1}};
}

// Tolerances from the steps. h = 2^-13 (1.3 2^-13 for the third coordinate), so h^2 <=
// 2.6e-8; |l| is about 15, whose unit in the last place is 1.8e-15. The derivatives of
// log Phi from the second to the fourth are at most 1 in size, and sum_k |x_ki|^4 <= 27.4,
// sum_k |x_ki|^3 <= 16.3, max_k |x_ki|^3 = 6.9.
//   Hessian:  truncation h^2/12 * 27.4 = 6e-8 on the diagonal, at most h^2/3 * 27.4 = 2.4e-7
//             off it; rounding 4 delta / h^2, delta the error of one evaluation, a few units
//             in the last place of l (4 of them: 7e-15), 1.9e-6: 2e-6 in all.
//   gradient: truncation h^2/6 * 16.3 = 7e-8, rounding delta / h = 6e-11: 1e-7.
//   scores:   one observation's term, truncation h^2/6 * 6.9 = 3e-8, rounding 1e-11: 5e-8.
// The covariances take theirs from these to first order: dC = C dH C, so |dC| <= |C| |dH| |C|
// elementwise, and the sandwich's from dC and the scores' error in S'S.
constexpr double kProbitHessianTol = 2e-6;
constexpr double kProbitGradientTol = 1e-7;
constexpr double kProbitScoreTol = 5e-8;

// |x| |y| |z| elementwise absolute values, p x p.
std::vector<double> abs_product(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& z, std::size_t p) {
  std::vector<double> r(p * p, 0.0);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j)
      for (std::size_t k = 0; k < p; ++k)
        for (std::size_t l = 0; l < p; ++l)
          r[j * p + i] +=
              std::fabs(x[k * p + i]) * std::fabs(y[l * p + k]) * std::fabs(z[j * p + l]);
  return r;
}

TEST(InferenceProbit, HessianGradientAndScoresMatchTheClosedForms) {
  const Probit m = small_probit();
  const std::vector<double> b{0.2, -0.7, 1.3};
  const NumericalHessian h = numerical_hessian(loglik_of(m), b);
  EXPECT_EQ(h.value, m.loglik(b));
  const std::vector<double> H = m.hessian(b);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(h.hessian[k], H[k], kProbitHessianTol) << k;
  const std::vector<double> g = m.gradient(b);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(h.gradient[i], g[i], kProbitGradientTol) << i;

  const ObservationScores s = observation_scores(terms_of(m), b, h.steps, m.nobs());
  const std::vector<double> S = m.scores(b);
  ASSERT_EQ(s.scores.size(), S.size());
  for (std::size_t k = 0; k < S.size(); ++k) EXPECT_NEAR(s.scores[k], S[k], kProbitScoreTol) << k;
}

TEST(InferenceSandwich, ProbitCovariancesMatchTheClosedForms) {
  const Probit m = small_probit();
  const std::vector<double> b{0.2, -0.7, 1.3};
  const NumericalHessian h = numerical_hessian(loglik_of(m), b);
  const ObservationScores s = observation_scores(terms_of(m), b, h.steps, m.nobs());
  const Covariances cov = covariances(h.hessian, s.scores, 3);
  ASSERT_TRUE(cov.available);

  std::vector<double> minus_h = m.hessian(b);
  for (double& v : minus_h) v = -v;
  const std::vector<double> classical = small_inverse(minus_h);
  const std::vector<double> S = m.scores(b);
  std::vector<double> ss(9, 0.0);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < m.nobs(); ++k) ss[j * 3 + i] += S[i * 8 + k] * S[j * 8 + k];
  const std::vector<double> robust = sandwich(classical, ss, 3);

  // First-order error bounds: |dC| <= |C| |dH| |C|; |d(S'S)_ij| <= sum_k (|s_ki| + |s_kj|) ds;
  // |dR| <= 2 |dC| |S'S| |C| + |C| |d(S'S)| |C|.
  const std::vector<double> dh(9, kProbitHessianTol);
  const std::vector<double> dc = abs_product(classical, dh, classical, 3);
  std::vector<double> dss(9, 0.0);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < m.nobs(); ++k)
        dss[j * 3 + i] += (std::fabs(S[i * 8 + k]) + std::fabs(S[j * 8 + k])) * kProbitScoreTol;
  const std::vector<double> dr1 = abs_product(dc, ss, classical, 3);
  const std::vector<double> dr2 = abs_product(classical, dss, classical, 3);
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_NEAR(cov.classical[k], classical[k], dc[k]) << k;
    EXPECT_NEAR(cov.robust[k], robust[k], 2.0 * dr1[k] + dr2[k]) << k;
  }
  // Exactly symmetric.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(cov.classical[j * 3 + i], cov.classical[i * 3 + j]);
      EXPECT_EQ(cov.robust[j * 3 + i], cov.robust[i * 3 + j]);
    }
}

// ---- (c) a Hessian that is not negative definite ----

struct NotNegativeDefiniteCase {
  const char* name;
  Quadratic model;  // l = c - 1/2 (b - m)' A (b - m), A not positive definite
  bool nan_inside;  // l is not a number at one of the corners
};

class InferenceNotNegativeDefinite : public ::testing::TestWithParam<NotNegativeDefiniteCase> {};

TEST_P(InferenceNotNegativeDefinite, NoCovarianceNoGainOnlyTheReason) {
  const NotNegativeDefiniteCase& c = GetParam();
  const std::vector<double> b{0.5, -0.25};
  const LogLikelihood l = [&](std::span<const double> x) {
    if (c.nan_inside && x[0] > b[0] && x[1] < b[1]) return std::nan("");
    return c.model(x);
  };
  const NumericalHessian h = numerical_hessian(l, b);
  const std::vector<double> scores(2 * 5, 1.0);
  const Covariances cov = covariances(h.hessian, scores, 2);
  EXPECT_FALSE(cov.available);
  EXPECT_TRUE(cov.classical.empty());
  EXPECT_TRUE(cov.robust.empty());

  const ParamLayout layout{false, false, true, 0};  // rho_x, constant
  const Covariances data = covariances_on_data_scale(cov, layout, {}, {});
  EXPECT_FALSE(data.available);
  EXPECT_TRUE(data.classical.empty());
  EXPECT_TRUE(data.robust.empty());

  const ConvergenceFigures f = convergence_figures(h.gradient, cov);
  EXPECT_FALSE(f.predicted_gain.has_value());
  const std::string line = convergence_summary("relative function convergence", f);
  EXPECT_TRUE(line.starts_with("Convergence: relative function convergence; |g| = ")) << line;
  EXPECT_TRUE(
      line.ends_with("; predicted further gain not available (the Hessian is not "
                     "negative definite at the estimate)"))
      << line;

  const std::vector<std::string> names{"rho_x", "constant"};
  const std::vector<double> est{0.5, -0.25};
  for (StandardErrorKind kind : {StandardErrorKind::classical, StandardErrorKind::robust}) {
    const std::vector<std::string> lines = lines_of(summary_table(names, est, data, kind));
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0],
              "Standard errors: not available (the Hessian is not negative definite at the "
              "estimate)");
    // Each row holds the name and the estimate, nothing else.
    for (std::size_t i = 0; i < 2; ++i) {
      std::istringstream row(lines[i + 2]);
      std::string name;
      double value = 0.0;
      row >> name >> value;
      EXPECT_EQ(name, names[i]);
      EXPECT_EQ(value, est[i]);
      std::string rest;
      EXPECT_FALSE(row >> rest) << lines[i + 2];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InferenceNotNegativeDefinite,
    ::testing::Values(
        // A minimum: -H = -I.
        NotNegativeDefiniteCase{"Minimum", {{-1, 0, 0, -1}, {0, 0}, 0}, false},
        // A saddle: eigenvalues of A 3 and -1.
        NotNegativeDefiniteCase{"Saddle", {{1, 2, 2, 1}, {0, 0}, 0}, false},
        // A maximum in one direction only: the second pivot is exactly 0.
        NotNegativeDefiniteCase{"FlatDirection", {{1, 1, 1, 1}, {0, 0}, 0}, false},
        // A first pivot of exactly 0.
        NotNegativeDefiniteCase{"FlatFirstCoordinate", {{0, 0, 0, 1}, {0, 0}, 0}, false},
        // A concave model whose off-diagonal difference meets a non-number.
        NotNegativeDefiniteCase{"NotANumber", {{2, 0, 0, 2}, {0, 0}, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- (d) the delta method ----

// Layout with rho_e and gamma and two columns: b = (rho_x, rho_e, gamma, constant, c1, c2),
// means (3/2, -2), sds (1/2, 4). On the data's scale c1/sd1 = 2 c1, c2/sd2 = c2/4 and the
// constant - 3/2 (2 c1) + 2 (c2/4) = constant - 3 c1 + c2/2.
TEST(InferenceDelta, JacobianAndTransformedCovarianceByHand) {
  const ParamLayout l{true, true, false, 2};
  const std::vector<double> mean{1.5, -2.0}, sd{0.5, 4.0};
  const std::vector<double> a = data_scale_jacobian(l, mean, sd);
  // Column by column: columns 0..2 and 3 are unit vectors, column 4 (c1) has -3 in the
  // constant's row and 2 on the diagonal, column 5 (c2) 1/2 and 1/4.
  EXPECT_EQ(a, (std::vector<double>{1, 0, 0, 0,   0, 0,  //
                                    0, 1, 0, 0,   0, 0,  //
                                    0, 0, 1, 0,   0, 0,  //
                                    0, 0, 0, 1,   0, 0,  //
                                    0, 0, 0, -3,  2, 0,  //
                                    0, 0, 0, 0.5, 0, 0.25}));

  // A covariance with every entry distinct (dyadic, so every product and sum is exact).
  // Symmetric: entry (i, j) = v(min, max).
  auto v = [](std::size_t i, std::size_t j) {
    const std::size_t lo = std::min(i, j), hi = std::max(i, j);
    return lo == hi ? 2.0 + static_cast<double>(lo)
                    : 0.0625 * static_cast<double>(8 * lo + hi) - 1.0;
  };
  std::vector<double> c(36);
  for (std::size_t j = 0; j < 6; ++j)
    for (std::size_t i = 0; i < 6; ++i) c[j * 6 + i] = v(i, j);
  const std::vector<double> d = transform_covariance(a, c, 6);
  auto D = [&](std::size_t i, std::size_t j) { return d[j * 6 + i]; };
  const std::size_t k = 3, c1 = 4, c2 = 5;
  // The parameters the return leaves alone keep their block.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(D(i, j), v(i, j));
  // constant_d = constant - 3 c1 + c2/2, c1_d = 2 c1, c2_d = c2/4.
  EXPECT_EQ(D(k, k),
            v(k, k) + 9 * v(c1, c1) + 0.25 * v(c2, c2) - 6 * v(k, c1) + v(k, c2) - 3 * v(c1, c2));
  EXPECT_EQ(D(k, c1), 2 * v(k, c1) - 6 * v(c1, c1) + v(c1, c2));
  EXPECT_EQ(D(k, c2), 0.25 * v(k, c2) - 0.75 * v(c1, c2) + 0.125 * v(c2, c2));
  EXPECT_EQ(D(c1, c1), 4 * v(c1, c1));
  EXPECT_EQ(D(c2, c2), v(c2, c2) / 16);
  EXPECT_EQ(D(c1, c2), 0.5 * v(c1, c2));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(D(i, k), v(i, k) - 3 * v(i, c1) + 0.5 * v(i, c2));
    EXPECT_EQ(D(i, c1), 2 * v(i, c1));
    EXPECT_EQ(D(i, c2), 0.25 * v(i, c2));
  }
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(D(i, j), D(j, i));

  // Both covariances go through the same map.
  const Covariances opt{true, c, std::vector<double>(c.begin(), c.end())};
  const Covariances data = covariances_on_data_scale(opt, l, mean, sd);
  EXPECT_TRUE(data.available);
  EXPECT_EQ(data.classical, d);
  EXPECT_EQ(data.robust, d);
}

// For every layout, the Jacobian applied to a vector is to_data_scale of it.
struct LayoutCase {
  const char* name;
  ParamLayout layout;
};

class InferenceDeltaLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(InferenceDeltaLayouts, JacobianIsTheReturnToTheDataScale) {
  const ParamLayout& l = GetParam().layout;
  const std::size_t p = l.npar();
  std::vector<double> mean, sd;
  for (int j = 1; j <= l.nvar; ++j) {
    mean.push_back(0.7 * j - 1.9);
    sd.push_back(0.3 + 1.1 * j);
  }
  const std::vector<double> a = data_scale_jacobian(l, mean, sd);
  ASSERT_EQ(a.size(), p * p);
  std::vector<double> b(p);
  for (std::size_t i = 0; i < p; ++i) b[i] = 0.37 * static_cast<double>(i + 1) - 1.1;
  std::vector<double> expected = b;
  to_data_scale(expected, l, mean, sd);
  for (std::size_t i = 0; i < p; ++i) {
    double ab = 0.0, size = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      ab += a[j * p + i] * b[j];
      size += std::fabs(a[j * p + i] * b[j]);
    }
    // The same quantities rounded in another order: each side makes at most 2 (nvar + 1)
    // roundings of terms no larger than their absolute sum.
    const double roundings = 2.0 * (l.nvar + 1);
    EXPECT_NEAR(ab, expected[i], roundings * 0x1p-52 * size) << "i=" << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InferenceDeltaLayouts,
    ::testing::Values(LayoutCase{"RhoEGammaTwoColumns", {true, true, false, 2}},
                      LayoutCase{"GammaThreeColumns", {false, true, true, 3}},
                      LayoutCase{"GammaFixedOneColumn", {false, false, true, 1}},
                      LayoutCase{"RhoEGammaFixedNoColumns", {true, false, false, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InferenceDelta, ParameterNamesFollowTheLayout) {
  EXPECT_EQ((ParamLayout{true, true, false, 2}.parameter_names()),
            (std::vector<std::string>{"rho_x", "rho_e", "gamma", "constant", "x1", "x2"}));
  EXPECT_EQ((ParamLayout{false, false, true, 1}.parameter_names()),
            (std::vector<std::string>{"rho_x", "constant", "x1"}));
}

// ---- (e) the gain as the warnings write it ----

struct GainCase {
  double gain;
  const char* about;  // the gain as the warning writes it
};

class InferenceFurtherGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(InferenceFurtherGain, OneSignificantDigitWithoutAnExponent) {
  const GainCase c = GetParam();
  EXPECT_EQ(rounded_gain(c.gain), c.about) << c.gain;
}

INSTANTIATE_TEST_SUITE_P(
    Gains, InferenceFurtherGain,
    ::testing::Values(GainCase{0.05, "0.05"}, GainCase{std::nextafter(0.05, 1.0), "0.05"},
                      GainCase{0.0499, "0.05"}, GainCase{0.4, "0.4"}, GainCase{0.43, "0.4"},
                      GainCase{0.051, "0.05"}, GainCase{0.096, "0.1"}, GainCase{0.96, "1"},
                      GainCase{12.3, "10"}, GainCase{260.0, "300"}, GainCase{0.0, "0"}));

TEST(InferenceFurtherGain, ConvergenceLine) {
  EXPECT_EQ(convergence_summary("relative function convergence", {0.00125, 0.5}),
            "Convergence: relative function convergence; |g| = 0.00125; predicted further gain "
            "1/2 g'(-H)^-1 g = 0.5 log-likelihood units");
}

// ---- (f) the sandwich against the classical form on large samples ----

// Standard normal draws from the program's generator with a fixed state.
std::vector<double> normal_draws(Rng& rng, std::size_t n) {
  std::vector<double> z(n);
  for (double& v : z) v = cdfinvn0d(runif0d(rng));
  return z;
}

// Correctly specified: a probit on 20000 observations drawn from it, at its maximum (Newton
// on the closed forms). Both forms then estimate the same covariance and differ by sampling
// only: over 200 other generator states the robust over the classical standard error had
// mean 1.0000 and standard deviation 0.0014 for the constant, 0.9997 and 0.0076 for the
// slope; the tolerances are five standard deviations.
TEST(InferenceSandwich, EqualsTheClassicalFormForACorrectlySpecifiedProbit) {
  constexpr std::size_t n = 20000;
  Rng rng;
  rng.restore({.x = 20240613, .seeded = true});
  const std::vector<double> x1 = normal_draws(rng, n);
  const std::vector<double> e = normal_draws(rng, n);
  Probit m;
  m.x.assign(n, 1.0);
  m.x.insert(m.x.end(), x1.begin(), x1.end());
  for (std::size_t k = 0; k < n; ++k) m.y.push_back(0.3 - 0.8 * x1[k] + e[k] > 0.0 ? 1.0 : 0.0);

  std::vector<double> b{0.0, 0.0};
  for (int it = 0; it < 20; ++it) {
    const std::vector<double> g = m.gradient(b);
    const std::vector<double> hi = small_inverse(m.hessian(b));
    b[0] -= hi[0] * g[0] + hi[2] * g[1];
    b[1] -= hi[1] * g[0] + hi[3] * g[1];
  }
  ASSERT_NEAR(b[0], 0.3, 0.05);
  ASSERT_NEAR(b[1], -0.8, 0.05);

  const NumericalHessian h = numerical_hessian(loglik_of(m), b);
  const ObservationScores s = observation_scores(terms_of(m), b, h.steps, n);
  const Covariances cov = covariances(h.hessian, s.scores, 2);
  ASSERT_TRUE(cov.available);
  const std::vector<double> classical = standard_errors(cov.classical, 2);
  const std::vector<double> robust = standard_errors(cov.robust, 2);
  EXPECT_NEAR(robust[0] / classical[0], 1.0, 5 * 0.0014);
  EXPECT_NEAR(robust[1] / classical[1], 1.0, 5 * 0.0076);
}

// The normal mean with the variance taken as 1: l(mu) = -1/2 sum (y_k - mu)^2. The
// classical variance is 1/n whatever the data, the sandwich sum (y_k - mu)^2 / n^2 at the
// maximum mu = mean(y): their ratio is the sample variance s^2, exactly in every sample.
// With data of standard deviation 1 the model is right and s^2 near 1; with 2 it is wrong
// and s^2 near 4. The ratio against s^2: the differences of a quadratic are exact but for
// the rounding of l (compensated below), 1e-6 relative. s^2 against sigma^2: its sampling
// standard deviation is sigma^2 sqrt(2/n) = 0.01 sigma^2, so 5% is five of them.
struct NormalMeanCase {
  const char* name;
  double sigma;
};

class InferenceSandwichNormalMean : public ::testing::TestWithParam<NormalMeanCase> {};

TEST_P(InferenceSandwichNormalMean, RobustOverClassicalIsTheSampleVariance) {
  constexpr std::size_t n = 20000;
  const double sigma = GetParam().sigma;
  Rng rng;
  rng.restore({.x = 777, .seeded = true});
  std::vector<double> y = normal_draws(rng, n);
  for (double& v : y) v = 1.5 + sigma * v;
  double mean = 0.0;
  for (double v : y) mean += v;
  mean /= n;
  double s2 = 0.0;
  for (double v : y) s2 += (v - mean) * (v - mean);
  s2 /= n;

  // Summed with Neumaier's compensation, so that l is good to a few eps |l| and its second
  // difference to about 1e-8 relative.
  const LogLikelihood l = [&](std::span<const double> b) {
    double f = 0.0, comp = 0.0;
    for (double v : y) {
      const double t = -0.5 * (v - b[0]) * (v - b[0]);
      const double s = f + t;
      comp += std::fabs(f) >= std::fabs(t) ? (f - s) + t : (t - s) + f;
      f = s;
    }
    return f + comp;
  };
  const ObservationLogLikelihoods terms = [&](std::span<const double> b, std::span<double> t) {
    for (std::size_t k = 0; k < n; ++k) t[k] = -0.5 * (y[k] - b[0]) * (y[k] - b[0]);
  };
  const std::vector<double> b{mean};
  const NumericalHessian h = numerical_hessian(l, b);
  EXPECT_NEAR(h.hessian[0], -static_cast<double>(n), 1e-6 * n);
  const ObservationScores s = observation_scores(terms, b, h.steps, n);
  const Covariances cov = covariances(h.hessian, s.scores, 1);
  ASSERT_TRUE(cov.available);
  EXPECT_NEAR(cov.classical[0], 1.0 / n, 1e-6 / n);
  EXPECT_NEAR(cov.robust[0] / cov.classical[0], s2, 1e-6 * s2);
  EXPECT_NEAR(s2, sigma * sigma, 0.05 * sigma * sigma);
}

INSTANTIATE_TEST_SUITE_P(Cases, InferenceSandwichNormalMean,
                         ::testing::Values(NormalMeanCase{"CorrectlySpecified", 1.0},
                                           NormalMeanCase{"VarianceTwiceTooSmall", 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the whole computation for the driver ----

// A concave quadratic in the layout's five parameters (rho_x, gamma, constant, x1, x2),
// given a longer vector (the plot's): the callables see the layout's part, the counts add
// up, and the data scale's covariance is A (-H)^-1 A'.
TEST(InferenceHessian, InferenceAtEstimateComposesThePieces) {
  const ParamLayout l{false, true, true, 2};
  const Quadratic q{{4, 0, 0,    0,  0,  //
                     0, 1, 0,    0,  0,  //
                     0, 0, 0.25, 0,  0,  //
                     0, 0, 0,    16, 0,  //
                     0, 0, 0,    0,  64},
                    {0.25, 0.5, -0.5, 0.75, 0.125},
                    -100.0};
  const std::vector<double> b{0.25, 0.5, -0.5, 0.75, 0.0, 99.0, 99.0};
  const LogLikelihood ll = [&](std::span<const double> x) {
    EXPECT_EQ(x.size(), 5U);
    return q(x);
  };
  const ObservationLogLikelihoods terms = [&](std::span<const double> x, std::span<double> t) {
    // Two observations, each half the log-likelihood: scores g/2 each, S'S = g g' / 2.
    t[0] = t[1] = 0.5 * q(x);
  };
  const std::vector<double> mean{1.0, -1.0}, sd{2.0, 0.5};
  const Inference r = inference_at_estimate(ll, terms, b, {2, l, mean, sd});
  EXPECT_EQ(r.hessian.evaluations, 51);
  EXPECT_EQ(r.scores.evaluations, 10);
  EXPECT_EQ(r.evaluations, 61);
  ASSERT_TRUE(r.optimiser_scale.available);
  EXPECT_EQ(r.optimiser_scale.classical,
            (std::vector<double>{0.25, 0, 0, 0, 0, 0,      1, 0, 0, 0, 0, 0,       4,
                                 0,    0, 0, 0, 0, 0.0625, 0, 0, 0, 0, 0, 1.0 / 64}));
  // Only x2 is off its maximum, by -1/8: g = 64/8 = 8 in that coordinate, gain 8 * 8 / 64 / 2.
  EXPECT_EQ(r.hessian.gradient, (std::vector<double>{0, 0, 0, 0, 8}));
  EXPECT_EQ(r.convergence.gradient_norm, 8.0);
  EXPECT_EQ(r.convergence.predicted_gain, 0.5);
  // Robust: C (g g' / 2) C, only (x2, x2): 32 / 64^2 = 1/128.
  std::vector<double> robust(25, 0.0);
  robust[24] = 1.0 / 128;
  EXPECT_EQ(r.optimiser_scale.robust, robust);
  const std::vector<double> a = data_scale_jacobian(l, mean, sd);
  EXPECT_EQ(r.data_scale.classical, transform_covariance(a, r.optimiser_scale.classical, 5));
  EXPECT_EQ(r.data_scale.robust, transform_covariance(a, r.optimiser_scale.robust, 5));
}

// ---- the summary table ----

TEST(InferenceTable, RowsOfEstimateStandardErrorZAndInterval) {
  const std::vector<std::string> names{"rho_x", "x1"};
  const std::vector<double> est{1.5, -0.2};
  // Classical standard errors 0.5 and 0.1, robust 0.25 and 0.2.
  const Covariances c{true, {0.25, 0.0, 0.0, 0.01}, {0.0625, 0.0, 0.0, 0.04}};
  // 1.5 -+ 1.959963985 * 0.5 = 0.5200180075, 2.4799819925; -0.2 -+ 0.1959963985 =
  // -0.3959963985, -0.0040036015; six significant digits.
  const std::vector<std::string> classical =
      lines_of(summary_table(names, est, c, StandardErrorKind::classical));
  ASSERT_EQ(classical.size(), 4U);
  EXPECT_EQ(classical[0], "Standard errors: classical (inverse of minus the numerical Hessian)");
  EXPECT_EQ(classical[1], "parameter          estimate     std. error         z   95% interval");
  EXPECT_EQ(classical[2],
            "rho_x                   1.5            0.5      3.00   [0.520018, 2.47998]");
  EXPECT_EQ(classical[3],
            "x1                     -0.2            0.1     -2.00   [-0.395996, -0.0040036]");

  const std::vector<std::string> robust = lines_of(summary_table(names, est, c));
  ASSERT_EQ(robust.size(), 4U);
  EXPECT_EQ(robust[0],
            "Standard errors: robust (sandwich of the numerical Hessian and the per-observation "
            "scores)");
  std::istringstream r1(robust[2]);
  std::string name;
  double e = 0, se = 0, zz = 0;
  r1 >> name >> e >> se >> zz;
  EXPECT_EQ(se, 0.25);
  EXPECT_EQ(zz, 6.0);

  // Without scores the robust request falls back to the classical form, and says so.
  const Covariances no_scores{true, c.classical, {}};
  EXPECT_EQ(lines_of(summary_table(names, est, no_scores))[0], classical[0]);
}

TEST(InferenceTable, HybridPointsToTheBootstrap) {
  const std::vector<std::string> names{"rho_x", "gamma", "constant"};
  const std::vector<double> est{0.25, 1.125, -0.5};
  const std::vector<std::string> lines = lines_of(summary_table_hybrid(names, est));
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0],
            "Standard errors: not computed (the hybrid simulator's likelihood is a step function "
            "of the parameters, so it has no useful Hessian); run the bootstrap (bootstrap T in "
            "parm.dat) for standard errors");
  for (std::size_t i = 0; i < 3; ++i) {
    std::istringstream row(lines[i + 2]);
    std::string name, rest;
    double value = 0.0;
    row >> name >> value;
    EXPECT_EQ(name, names[i]);
    EXPECT_EQ(value, est[i]);
    EXPECT_FALSE(row >> rest);
  }
}

}  // namespace
}  // namespace norv
