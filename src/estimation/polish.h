#pragma once
// Convergence after the searches: Newton steps on the log-likelihood with its numerical
// Hessian, from the point where the searches left the estimate, until the gain a further
// Newton step predicts, 1/2 g'(-H)^-1 g, is below an absolute tolerance. The searches stop on
// a relative change of the function: at |f| ~ 9000 (5000 observations) any step gaining less
// than ~0.09 ends them, however far the estimate still is from the maximum in units of its
// own precision. Pure functions of a log-likelihood callable; they report through an
// observer.
//
// Parameters at a limit of the likelihood (estimation/limits.h) are held there: set to the
// limit and left out of the steps, unless the likelihood rises on moving inside, in which
// case they are let go a little inside the limit.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/optimiser_options.h"
#include "estimation/inference.h"
#include "estimation/limits.h"

namespace norv {

// Where a polish starts: the searches' end (step 1), or the start of a later step that a
// checkpoint kept; loglik is the log-likelihood at b.
struct PolishStart {
  int step = 1;
  std::vector<double> b;
  double loglik = 0.0;
};

class PolishObserver {
 public:
  virtual ~PolishObserver() = default;
  // The searches' end is short of the maximum: the polish begins (figures at that point).
  virtual void polish_begins(double loglik, const ConvergenceFigures& at_searches) = 0;
  // At the start of every later step: the point from which a resumed polish goes on exactly
  // as this one (its step number, the point and its log-likelihood).
  virtual void polish_step(int step, std::span<const double> b, double loglik) = 0;
};

enum class PolishStatus {
  not_needed,             // the searches' end was within start_gain of the maximum: unchanged
  converged,              // predicted further gain below the tolerance
  no_further_gain,        // no step along the Newton direction raised the likelihood
  step_limit,             // max_steps taken
  not_negative_definite,  // the Hessian at the point is not negative definite
  invalid_options,        // nothing done: the message names the option at fault
};

// The point with its parameters at limits held there, and its Hessian over the others.
struct HeldHessian {
  HeldCoordinates held;      // the point (held elements at their limits) and which are held
  NumericalHessian hessian;  // over the free elements, at held.point()
  long evaluations = 0;      // hessian.evaluations and the tests of letting go
};

// The Hessian at b with the elements at a limit held there (limit_status, by position
// only): what the inference uses where no polish runs.
HeldHessian hessian_with_limits_held(const LogLikelihood& loglik, std::span<const double> b,
                                     std::span<const ParameterLimit> limits);

struct PolishResult {
  PolishStatus status = PolishStatus::not_needed;
  bool began = false;        // the start was short of the maximum, or a later step
  int steps = 0;             // Newton steps taken, counting those before a resume
  std::vector<double> b;     // the estimate: the start's point when not needed
  double loglik = 0.0;       // at b
  HeldHessian at;            // the last Hessian: at b, or at b with its limits held
  ConvergenceFigures first;  // at the searches' end (a polish from step 1 only)
  ConvergenceFigures last;   // of the last Hessian
  long evaluations = 0;      // of loglik, in this call
  std::string message;       // how it ended, in words
};

// The polish from start, with the parameters at their limits (one per position of the
// vector; empty: no limits) held there.
PolishResult polish(const LogLikelihood& loglik, const PolishStart& start,
                    std::span<const ParameterLimit> limits, const PolishOptions& o,
                    PolishObserver& observer);

// Newton steps from b with a Hessian held fixed (its inverse (-H)^-1 over the free elements
// of `held`, free_count() square) and a central-difference gradient at each point (2q + 1
// evaluations for q free elements, and the line search's): the estimate of a log-likelihood
// near the one the Hessian was taken of (other draws, the same data). Stops as polish does.
struct FixedHessianResult {
  // converged, no_further_gain, step_limit or invalid_options.
  PolishStatus status = PolishStatus::converged;
  std::vector<double> b;  // the full vector
  double loglik = 0.0;
  int steps = 0;
  std::optional<double> predicted_gain;  // at b, by the fixed Hessian
  long evaluations = 0;
  std::string message;  // how it ended, in words
};
FixedHessianResult newton_with_fixed_hessian(const LogLikelihood& loglik,
                                             const HeldCoordinates& held,
                                             std::span<const double> inverse_minus_hessian,
                                             const PolishOptions& o);

// The gradient of loglik at b by central differences at difference_steps(b): 2 b.size()
// evaluations.
std::vector<double> central_gradient(const LogLikelihood& loglik, std::span<const double> b);

}  // namespace norv
