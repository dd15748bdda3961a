// The standard errors checked against an independent computation on a tiny sample: the
// Hessian and the scores of the model's simulated log-likelihood by Richardson
// extrapolation of central differences at three step sizes (where the program takes one
// step), inverted by Gauss-Jordan elimination, the sandwich and the data's scale done here
// (the latter by evaluating the likelihood on the columns as read, with no delta method).
// Against the inference code in-process, matrix by matrix, and against the standard
// errors the real program writes into its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/layout.h"
#include "estimation/inference.h"
#include "model/loglik.h"
#include "support/csv_table.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Matrix = std::vector<double>;  // p x p, column by column

// 40 groups of three, two individual variables, 20 draws from the simulator's file. The
// simulator's columns are standard normal; they are rescaled here to x1 = 3 + 0.5 z1 and
// x2 = -1 + 2 z2, so that the data's scale is far from the optimiser's and the return
// between the two matters.
constexpr int kNobs = 40;
constexpr int kNvar = 2;
constexpr int kGroupSize = 3;
constexpr int kNsim = 20;
constexpr double kShift[kNvar] = {3.0, -1.0};
constexpr double kScale[kNvar] = {0.5, 2.0};
const char* const kSimulate =
    "--seed 4 --nobs 40 --fixed-group 3 --nvar 2 --numagg 0 --beta 0.5,-0.5 --nsim 20 --draws";
// The vector: rho_x (rho_e equal to it), gamma, constant, x1, x2.
const std::vector<std::string> kNames{"rho_x", "gamma", "constant", "x1", "x2"};
constexpr std::size_t kP = 5;

norv::ParamLayout layout() {
  norv::ParamLayout l;
  l.rho_e_estimated = false;
  l.gamma_estimated = true;
  l.rho_e_is_rho_x = true;
  l.nvar = kNvar;
  return l;
}

// The sample and the draws as the program reads them from its files.
struct TinySample {
  std::vector<double> x;  // nobs x nvar, column by column, the data's scale
  std::vector<double> y, rates, u;
  std::vector<int> nfriends, yint, ygint;
};

// Simulates the data into dir, rescales its columns in the data file and reads the files
// back.
TinySample make_sample(const fs::path& dir) {
  const norv_test::Outcome sim = norv_test::run_simulate(dir, kSimulate);
  EXPECT_TRUE(sim.exited && sim.status == 0) << sim.err;
  TinySample s;
  std::string data;
  for (const std::vector<double>& r : norv_test::read_rows(dir / "data.dat")) {
    char field[40];
    std::snprintf(field, sizeof field, "%.0f %.17g", r.at(0), r.at(1));
    data += field;
    for (int j = 0; j < kNvar; ++j) {
      std::snprintf(field, sizeof field, " %.17g", kShift[j] + kScale[j] * r.at(2 + j));
      data += field;
    }
    data += "\r\n";
  }
  norv_test::write_file(dir / "data.dat", data);

  const auto rows = norv_test::read_rows(dir / "data.dat");
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kNobs));
  s.x.resize(kNobs * kNvar);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    s.y.push_back(rows[i][0]);
    s.nfriends.push_back(kGroupSize - 1);
    s.yint.push_back(static_cast<int>(std::lround(rows[i][0])));
    s.ygint.push_back(static_cast<int>(std::lround((kGroupSize - 1) * rows[i][1])));
    for (int j = 0; j < kNvar; ++j) s.x[j * kNobs + i] = rows[i][2 + j];
  }
  s.rates.assign(kNobs, 1.0);
  for (const std::vector<double>& r : norv_test::read_rows(dir / "draws.dat"))
    s.u.insert(s.u.end(), r.begin(), r.end());
  EXPECT_EQ(s.u.size(), static_cast<std::size_t>(kGroupSize * kNsim));
  return s;
}

// The model's log-likelihood of the sample on the given columns (the data's, or a
// standardised copy), through the model layer.
class Model {
 public:
  Model(const TinySample& s, std::vector<double> columns)
      : x_(std::move(columns)),
        ev_(options(), norv::Sample{kNobs, kNvar, 0, x_, s.y, s.rates, s.nfriends, s.yint, s.ygint},
            norv::DrawSet{s.u, kGroupSize, kNsim}) {}

  double loglik(std::span<const double> b) { return -ev_(b); }
  // The log-likelihood, and each observation's term into terms.
  double loglik(std::span<const double> b, std::span<double> terms) {
    const double l = -ev_(b);
    const std::span<const double> t = ev_.observation_terms();
    std::copy(t.begin(), t.end(), terms.begin());
    return l;
  }

 private:
  static norv::ModelOptions options() {
    norv::ModelOptions o;
    o.layout = layout();
    o.simulator_type = norv::SimulatorType::ghk;
    o.rule = norv::Selection::low;
    return o;
  }
  std::vector<double> x_;
  norv::LikelihoodEvaluator ev_;
};

// The Hessian and the observations' scores (nobs x p, column by column) of
// the log-likelihood at b, each by central differences at the steps t h_i for
// t = 1, 1/2, 1/4, h_i = 2^-6 max(|b_i|, 1), combined by two rounds of Richardson
// extrapolation: (64 D(1/4) - 20 D(1/2) + D(1)) / 45 cancels the h^2 and h^4 terms of the
// differences' errors, leaving h^6.
struct Derivatives {
  Matrix hessian;
  std::vector<double> scores;
};
Derivatives richardson_derivatives(Model& m, std::span<const double> b) {
  constexpr double kLevel[3] = {1.0, 0.5, 0.25};
  constexpr double kWeight[3] = {1.0 / 45.0, -20.0 / 45.0, 64.0 / 45.0};
  Derivatives d{Matrix(kP * kP, 0.0), std::vector<double>(kNobs * kP, 0.0)};
  std::vector<double> x(b.begin(), b.end());
  std::vector<double> plus(kNobs), minus(kNobs);
  const double f0 = m.loglik(x);
  for (int level = 0; level < 3; ++level) {
    std::vector<double> h(kP);
    for (std::size_t i = 0; i < kP; ++i)
      h[i] = kLevel[level] * 0x1p-6 * std::max(std::fabs(b[i]), 1.0);
    const double w = kWeight[level];
    for (std::size_t i = 0; i < kP; ++i) {
      x[i] = b[i] + h[i];
      const double fp = m.loglik(x, plus);
      x[i] = b[i] - h[i];
      const double fm = m.loglik(x, minus);
      x[i] = b[i];
      d.hessian[i * kP + i] += w * (fp - 2.0 * f0 + fm) / (h[i] * h[i]);
      for (std::size_t k = 0; k < kNobs; ++k)
        d.scores[i * kNobs + k] += w * (plus[k] - minus[k]) / (2.0 * h[i]);
      for (std::size_t j = 0; j < i; ++j) {
        double corner[2][2];
        for (int si = 0; si < 2; ++si)
          for (int sj = 0; sj < 2; ++sj) {
            x[i] = b[i] + (si == 0 ? h[i] : -h[i]);
            x[j] = b[j] + (sj == 0 ? h[j] : -h[j]);
            corner[si][sj] = m.loglik(x);
          }
        x[i] = b[i];
        x[j] = b[j];
        const double hij =
            (corner[0][0] - corner[0][1] - corner[1][0] + corner[1][1]) / (4.0 * h[i] * h[j]);
        d.hessian[j * kP + i] += w * hij;
        d.hessian[i * kP + j] += w * hij;
      }
    }
  }
  return d;
}

// a^-1 by Gauss-Jordan elimination with partial pivoting.
Matrix inverse(Matrix a) {
  const std::size_t p = kP;
  Matrix inv(p * p, 0.0);
  for (std::size_t i = 0; i < p; ++i) inv[i * p + i] = 1.0;
  auto at = [p](Matrix& m, std::size_t i, std::size_t j) -> double& { return m[j * p + i]; };
  for (std::size_t c = 0; c < p; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < p; ++r)
      if (std::fabs(at(a, r, c)) > std::fabs(at(a, pivot, c))) pivot = r;
    EXPECT_NE(at(a, pivot, c), 0.0) << "singular at column " << c;
    for (std::size_t j = 0; j < p; ++j) {
      std::swap(at(a, c, j), at(a, pivot, j));
      std::swap(at(inv, c, j), at(inv, pivot, j));
    }
    const double d = at(a, c, c);
    for (std::size_t j = 0; j < p; ++j) {
      at(a, c, j) /= d;
      at(inv, c, j) /= d;
    }
    for (std::size_t r = 0; r < p; ++r) {
      if (r == c) continue;
      const double f = at(a, r, c);
      for (std::size_t j = 0; j < p; ++j) {
        at(a, r, j) -= f * at(a, c, j);
        at(inv, r, j) -= f * at(inv, c, j);
      }
    }
  }
  return inv;
}

// The classical covariance (-H)^-1 and the sandwich (-H)^-1 (S'S) (-H)^-1.
struct Covariance {
  Matrix classical, robust;
};
Covariance covariance(const Derivatives& d) {
  Matrix minus_h(kP * kP);
  for (std::size_t k = 0; k < kP * kP; ++k) minus_h[k] = -d.hessian[k];
  Covariance c{inverse(minus_h), Matrix(kP * kP, 0.0)};
  Matrix ss(kP * kP, 0.0);
  for (std::size_t i = 0; i < kP; ++i)
    for (std::size_t j = 0; j < kP; ++j)
      for (std::size_t k = 0; k < kNobs; ++k)
        ss[j * kP + i] += d.scores[i * kNobs + k] * d.scores[j * kNobs + k];
  for (std::size_t i = 0; i < kP; ++i)
    for (std::size_t j = 0; j < kP; ++j)
      for (std::size_t k = 0; k < kP; ++k)
        for (std::size_t l = 0; l < kP; ++l)
          c.robust[j * kP + i] +=
              c.classical[k * kP + i] * ss[l * kP + k] * c.classical[j * kP + l];
  return c;
}

std::vector<double> diagonal_roots(const Matrix& c) {
  std::vector<double> se(kP);
  for (std::size_t i = 0; i < kP; ++i) se[i] = std::sqrt(c[i * kP + i]);
  return se;
}

// Every element of got within tolerance of want, measured on the scale of the row's and the
// column's diagonal elements: |got_ij - want_ij| <= tol sqrt(|want_ii want_jj|).
void expect_matrix_near(const char* what, std::span<const double> got, const Matrix& want,
                        double tolerance) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < kP; ++i)
    for (std::size_t j = 0; j < kP; ++j) {
      const double scale = std::sqrt(std::fabs(want[i * kP + i] * want[j * kP + j]));
      EXPECT_NEAR(got[j * kP + i], want[j * kP + i], tolerance * scale)
          << what << " (" << kNames[i] << ", " << kNames[j] << ")";
    }
}

// How close the program's figures must come to these. The Richardson Hessian moves by
// about 1e-6 of its diagonal between base steps of 2^-4 and 2^-7, so what is compared is
// the program's own error, that of one central difference at h = 2^-13 max(|b_i|, 1), about
// 1.2e-4 here:
// - truncation, h^2 f''''/12: about 1e-9 of the second derivative;
// - rounding: the log-likelihood (-59 at the first test's point) comes with noise of about
//   1e-14 (the third differences of a fine scan), over h^2 = 1.5e-8 some 1e-6 against
//   diagonals of 15 to 53 on the optimiser's scale;
// - the simulated likelihood's jumps, which dominate. The inverse normal (AS 70) is
//   discontinuous at p = 1/2, its values on either side being -+1.49e-8 rather than 0, so
//   that a truncated draw crossing zero moves the log-likelihood by a small jump. A scan of
//   each parameter at intervals of 1e-6 finds 12 to 160 of them per 0.02 on this sample,
//   the largest 8e-10. A jump J inside a stencil adds J/h^2 to a second difference: up to
//   0.05, a few thousandths of a diagonal, for the largest.
// The inversion amplifies relative errors on the data's scale, where the constant and the
// coefficient of x1 (mean 3, standard deviation 0.5) are correlated at about -0.99.
// Measured at these points: the Hessian within 1.2e-5 (on the scale of the diagonal),
// the covariances within 5e-5 on the optimiser's scale and 2e-4 on the data's (where the
// two Richardson computations, directly and through A C A', differ from each other by
// 7e-5), the standard errors in the table within 9e-6. 1e-3 covers that and stays far
// below what a fault of the formulas makes (a factor, a Jacobian, a transposition, the
// wrong observations' scores: 1e-2 and more). The data, the draws and the points are
// fixed, and the results bit-identical across builds, so the outcome does not vary.
constexpr double kTolerance = 1e-3;

class StandardErrorsIndependently : public norv_test::InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    sample = make_sample(dir());
  }
  TinySample sample;
};

TEST_F(StandardErrorsIndependently, InferenceMatchesRichardsonAndGaussJordanOnBothScales) {
  ASSERT_FALSE(HasFailure());
  // A point near the simulator's truth (rho 0.3, gamma 1, constant -0.2, coefficients 0.5
  // and -0.5 of the standard normal columns), on the data's scale.
  std::vector<double> theta{0.3, 1.0, -0.2, 0.5 / kScale[0], -0.5 / kScale[1]};
  for (int j = 0; j < kNvar; ++j) theta[2] -= theta[3 + j] * kShift[j];

  // A standardised copy by the sample's means and standard deviations (divisor n - 1,
  // where the program divides by n: any standardisation will do, the delta method must
  // undo whichever it was given), and the point on that scale.
  std::vector<double> mean(kNvar), sd(kNvar), z(sample.x.size());
  for (int j = 0; j < kNvar; ++j) {
    const double* col = sample.x.data() + j * kNobs;
    for (int i = 0; i < kNobs; ++i) mean[j] += col[i] / kNobs;
    for (int i = 0; i < kNobs; ++i) sd[j] += (col[i] - mean[j]) * (col[i] - mean[j]);
    sd[j] = std::sqrt(sd[j] / (kNobs - 1));
    for (int i = 0; i < kNobs; ++i) z[j * kNobs + i] = (col[i] - mean[j]) / sd[j];
  }
  std::vector<double> b = theta;
  for (int j = 0; j < kNvar; ++j) {
    b[2] += theta[3 + j] * mean[j];
    b[3 + j] = theta[3 + j] * sd[j];
  }

  Model standardised(sample, z);
  const norv::LogLikelihood loglik = [&](std::span<const double> v) {
    return standardised.loglik(v);
  };
  const norv::ObservationLogLikelihoods terms =
      [&](std::span<const double> v, std::span<double> t) { standardised.loglik(v, t); };
  const norv::Inference inf =
      norv::inference_at_estimate(loglik, terms, b, {kNobs, layout(), mean, sd});
  ASSERT_TRUE(inf.optimiser_scale.available);
  ASSERT_TRUE(inf.data_scale.available);

  const Derivatives opt = richardson_derivatives(standardised, b);
  const Covariance opt_cov = covariance(opt);
  Model as_read(sample, sample.x);
  const Covariance data_cov = covariance(richardson_derivatives(as_read, theta));

  expect_matrix_near("Hessian", inf.hessian.hessian, opt.hessian, kTolerance);
  expect_matrix_near("classical, optimiser's scale", inf.optimiser_scale.classical,
                     opt_cov.classical, kTolerance);
  expect_matrix_near("robust, optimiser's scale", inf.optimiser_scale.robust, opt_cov.robust,
                     kTolerance);
  expect_matrix_near("classical, data's scale", inf.data_scale.classical, data_cov.classical,
                     kTolerance);
  expect_matrix_near("robust, data's scale", inf.data_scale.robust, data_cov.robust, kTolerance);
}

TEST_F(StandardErrorsIndependently, TheProgramsTableHoldsTheStandardErrorsOfItsEstimate) {
  ASSERT_FALSE(HasFailure());
  const norv_test::Outcome run = norv_test::run_program(NORV_BINARY, {"--seed", "1"}, dir());
  ASSERT_TRUE(run.exited && run.status == 0) << run.err;
  const norv_test::CsvTable table = norv_test::read_csv(dir() / "results.dat.csv");
  ASSERT_EQ(table.rows.size(), 1U);
  for (const char* column : {"rho_e", "rho_e_se", "rho_e_se_robust"})
    EXPECT_EQ(table.field(0, column), "") << column;
  std::vector<double> theta, se, se_robust;
  for (const std::string& name : kNames) {
    for (const std::string& column : {name, name + "_se", name + "_se_robust"})
      ASSERT_FALSE(table.field(0, column).empty()) << column;
    theta.push_back(std::stod(table.field(0, name)));
    se.push_back(std::stod(table.field(0, name + "_se")));
    se_robust.push_back(std::stod(table.field(0, name + "_se_robust")));
  }
  // The check is of the likelihood's curvature: at an estimate inside the admissible
  // region, where the soft constraints' penalty is 0.
  ASSERT_GT(theta[0], -0.99 / kGroupSize);
  ASSERT_LT(theta[0], 0.99);
  ASSERT_GT(theta[1], 0.001);

  Model as_read(sample, sample.x);
  const Covariance c = covariance(richardson_derivatives(as_read, theta));
  const std::vector<double> mine = diagonal_roots(c.classical);
  const std::vector<double> mine_robust = diagonal_roots(c.robust);
  for (std::size_t i = 0; i < kP; ++i) {
    EXPECT_NEAR(se[i], mine[i], kTolerance * mine[i]) << kNames[i];
    EXPECT_NEAR(se_robust[i], mine_robust[i], kTolerance * mine_robust[i]) << kNames[i];
  }
}

}  // namespace
