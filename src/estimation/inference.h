#pragma once
// Inference at an estimate: the numerical Hessian of the log-likelihood and its gradient,
// the per-observation scores, the classical and the robust (sandwich) covariance, their
// return to the data's scale by the delta method, the convergence figures and the summary
// table. Pure functions of callables and spans: no files, no run state.
//
// Everything up to the delta method works on the optimiser's scale (standardised columns),
// at the point the optimiser returned and with the run's fixed draws, so the likelihood
// differenced is the one that was maximised. Matrices are stored column by column.
//
// For the hybrid simulator the likelihood is a step function of the parameters: its
// differences measure the steps, not the curvature. Do not call these there; print
// summary_table_hybrid and point to the bootstrap.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.h"
#include "estimation/limits.h"

namespace norv {

// The log-likelihood at b (plus sign: minus the optimiser's objective). The objective
// includes the soft constraints' penalty, which is 0 around an estimate inside the
// admissible region; at an estimate on a constraint the Hessian is that of the penalised
// function and the standard errors describe the penalty as much as the data.
using LogLikelihood = std::function<double(std::span<const double> b)>;
// Fills terms (nobs long) with each observation's log-probability at b; their sum is the
// log-likelihood without the soft constraints' penalty.
using ObservationLogLikelihoods =
    std::function<void(std::span<const double> b, std::span<double> terms)>;

// The relative step of the central differences: eps^(1/4) = 2^-13 (about 1.2e-4) for
// eps = 2^-52. A second difference has truncation error h^2 f''''/12 and rounding error
// about 4 eps |f| / h^2; with h of the parameter's own scale the two balance at
// h ~ eps^(1/4) scale.
inline constexpr double kRelativeStep = 0x1p-13;

// The step of each coordinate: h_i = 2^-13 max(|b_i|, 1), taken as the rounded distance
// fl(b_i +- that) - b_i with the sign pointing away from zero, and returned as its
// magnitude. For |b_i| >= 2^-13 both b_i + h_i and b_i - h_i are then exactly
// representable, so the points evaluated are exactly symmetric and the divisors are their
// exact distances; below that the points are rounded by at most 2^-64, 2^-51 of h_i.
std::vector<double> difference_steps(std::span<const double> b);

// The Hessian and the gradient of the log-likelihood at b by central differences:
//   H_ii = (l(b + h_i e_i) - 2 l(b) + l(b - h_i e_i)) / h_i^2,
//   H_ij = (l(++) - l(+-) - l(-+) + l(--)) / (4 h_i h_j)   (the four corners b +- h_i e_i +- h_j
//   e_j), g_i  = (l(b + h_i e_i) - l(b - h_i e_i)) / (2 h_i)     (the diagonal's own points),
// each with error of order h^2. Evaluations: 2p^2 + 1 for p = b.size().
struct NumericalHessian {
  double value = 0.0;            // l(b)
  std::vector<double> hessian;   // p x p, symmetric
  std::vector<double> gradient;  // p
  std::vector<double> steps;     // h_i, difference_steps(b)
  long evaluations = 0;          // calls of the log-likelihood made
};
NumericalHessian numerical_hessian(const LogLikelihood& loglik, std::span<const double> b);

// Each observation's score at b: s_ki = (l_k(b + h_i e_i) - l_k(b - h_i e_i)) / (2 h_i),
// at the Hessian's steps. Evaluations: 2p.
struct ObservationScores {
  std::vector<double> scores;  // nobs x p
  long evaluations = 0;        // calls of the per-observation callable made
};
ObservationScores observation_scores(const ObservationLogLikelihoods& terms,
                                     std::span<const double> b, std::span<const double> steps,
                                     std::size_t nobs);

// What the summary prints in place of any standard error, and of the predicted gain, when
// the Hessian is not negative definite.
inline constexpr std::string_view kHessianNotNegativeDefinite =
    "not available (the Hessian is not negative definite at the estimate)";

// The covariance of the estimate. Negative definiteness is decided by the Cholesky
// factorisation of -H: every pivot must be positive and finite (a Hessian with a flat
// direction, an indefinite one and one with a non-number fail). Near singular but negative
// definite passes, and shows as large standard errors.
struct Covariances {
  bool available = false;         // -H positive definite; otherwise both matrices are empty
  std::vector<double> classical;  // (-H)^-1, p x p
  std::vector<double> robust;     // (-H)^-1 (S'S) (-H)^-1; empty when no scores were given
};
// scores: nobs x p (nobs = scores.size() / p), or empty for the classical one only.
Covariances covariances(std::span<const double> hessian, std::span<const double> scores,
                        std::size_t p);

// The delta method. to_data_scale (estimation/preparation.h) is linear, b_data = A b:
// coefficient_j / sd_j, constant - sum_j coefficient_j mean_j / sd_j, the rest unchanged.
// A is l.npar() x l.npar(); mean and sd have one entry per column (l.nvar).
std::vector<double> data_scale_jacobian(const ParamLayout& l, std::span<const double> mean,
                                        std::span<const double> sd);
// A C A', both p x p.
std::vector<double> transform_covariance(std::span<const double> a, std::span<const double> c,
                                         std::size_t p);
// Both covariances through A C A'; not available stays not available.
Covariances covariances_on_data_scale(const Covariances& c, const ParamLayout& l,
                                      std::span<const double> mean, std::span<const double> sd);

// The square roots of a p x p covariance's diagonal.
std::vector<double> standard_errors(std::span<const double> covariance, std::size_t p);

// How far the search stopped from the maximum: the gradient's Euclidean norm and the
// further gain a Newton step predicts, 1/2 g' (-H)^-1 g in log-likelihood units (no gain
// when the Hessian is not negative definite). The gain does not depend on the scale of
// the parameters; |g| is that of the optimiser's scale.
struct ConvergenceFigures {
  double gradient_norm = 0.0;
  std::optional<double> predicted_gain;
};
ConvergenceFigures convergence_figures(std::span<const double> gradient,
                                       const Covariances& optimiser_scale);

// A gain written to one significant digit without an exponent, as the warnings say it
// (0.0512 as "0.05", 0.43 as "0.4", 0.96 as "1", 123 as "100").
std::string rounded_gain(double gain);
// The convergence line: how the search ended (the caller's words), |g| and the gain.
std::string convergence_summary(std::string_view how_ended, const ConvergenceFigures& c);

// Coordinates of b held at their values (a parameter at a limit of the likelihood, where
// its Hessian would be the penalty's): the callables on the others, and their covariance
// back in the full vector with zero rows and columns for the held ones.
class HeldCoordinates {
 public:
  HeldCoordinates() = default;
  // b's first held.size() elements; held[i] holds element i at b[i].
  HeldCoordinates(std::span<const double> b, std::vector<bool> held);
  std::size_t size() const { return point_.size(); }
  std::size_t free_count() const { return free_.size(); }
  bool any() const { return free_.size() < point_.size(); }
  bool held(std::size_t i) const { return held_[i]; }
  const std::vector<double>& point() const { return point_; }
  // The free elements of a full vector, and a full vector from free elements.
  std::vector<double> free_part(std::span<const double> b) const;
  std::vector<double> full(std::span<const double> free) const;
  LogLikelihood on_free(const LogLikelihood& loglik) const;
  ObservationLogLikelihoods on_free(const ObservationLogLikelihoods& terms) const;
  // A free_count() square matrix as a size() square one.
  std::vector<double> embed(std::span<const double> free_matrix) const;

 private:
  std::vector<double> point_;
  std::vector<bool> held_;
  std::vector<std::size_t> free_;  // positions of the free elements
};

// What the inference knows of the sample and the scale: nobs observations, the layout, and
// the mean and sd (l.nvar each) that the optimiser's columns were standardised with.
struct InferenceScale {
  std::size_t nobs = 0;
  ParamLayout layout;
  std::span<const double> mean, sd;
};

// Everything above at an estimate on the optimiser's scale, from its numerical Hessian
// over the free coordinates of `held` (taken at held.point()): the scores (2 free_count()
// evaluations of terms), both covariances on both scales, with zero rows and columns for
// the held coordinates, and the convergence figures of the free ones.
struct Inference {
  NumericalHessian hessian;  // optimiser's scale, the free coordinates
  ObservationScores scores;  // optimiser's scale, the free coordinates
  Covariances optimiser_scale;
  Covariances data_scale;
  ConvergenceFigures convergence;
  long evaluations = 0;  // hessian.evaluations + scores.evaluations
};
Inference inference_from_hessian(NumericalHessian hessian, const ObservationLogLikelihoods& terms,
                                 const HeldCoordinates& held, const InferenceScale& scale);

// The same at b with nothing held, in one call. b may be longer than the scale's
// layout.npar() (the plot keeps a longer vector): the callables see, and the results cover,
// its first p = layout.npar() elements. Evaluations: 2p^2 + 1 of loglik and 2p of terms.
Inference inference_at_estimate(const LogLikelihood& loglik, const ObservationLogLikelihoods& terms,
                                std::span<const double> b, const InferenceScale& scale);

// ---- the summary table ----

// The table shows the robust standard errors unless asked otherwise: the simulated
// likelihood with a finite number of draws is not the model's exact likelihood, so the
// information equality behind the classical form holds only approximately, while the
// sandwich stays valid. Both are in the Covariances for the caller's CSV.
enum class StandardErrorKind { classical, robust };

// The table, one line per parameter: name, estimate, standard error, z, 95% interval
// (estimate -+ 1.959963985 se), under a heading that says which standard error it shows.
// When the covariance is not available the heading says so and the rows hold the
// estimates only. estimates and the covariance on the data's scale.
//
// The notes add, per parameter: where it stands against its limits (at a limit: no standard
// error, z or interval, the row says which limit, and a line after the rows says that the
// others' standard errors hold it there; near one: the interval clipped at the limit and
// marked so); and the standard error of the draws' own noise, with the total
// sqrt(se^2 + se_draws^2) beside it, which z and the interval then use. Empty notes give
// the table above.
struct TableNotes {
  std::vector<LimitNote> limits;                // per parameter, or empty
  std::vector<std::optional<double>> se_draws;  // per parameter, or empty: no such column
  int draw_sets = 0;                            // the draw sets behind se_draws
};
std::string summary_table(std::span<const std::string> names, std::span<const double> estimates,
                          const Covariances& data_scale,
                          StandardErrorKind shown = StandardErrorKind::robust,
                          const TableNotes& notes = {});
// The hybrid simulator's table: the estimates only, and where to get standard errors.
std::string summary_table_hybrid(std::span<const std::string> names,
                                 std::span<const double> estimates);

}  // namespace norv
