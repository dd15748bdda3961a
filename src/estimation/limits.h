#pragma once
// The limits of the likelihood's parameters, and where an estimate stands against them.
// Beyond a limit the likelihood takes its value at the limit less a quadratic penalty
// (gamma below 0.001, rho_x and rho_e outside [-0.99/m, 0.99]): the curvature there is the
// penalty's, not the data's, so a parameter at a limit has no standard error of its own and
// the others' are those of the model with it held there.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/layout.h"

namespace norv {

struct ParameterLimit {
  std::optional<double> lower, upper;
};

// One per position of the layout: rho_x, and rho_e when estimated, in [rho_lower(m), 0.99];
// gamma, when estimated, at least 0.001; the constant and the coefficients unlimited.
std::vector<ParameterLimit> parameter_limits(const ParamLayout& l, int maxgroupsize);

enum class LimitStatus {
  inside,
  near_lower,  // inside, with the 95% interval reaching past the limit (clipped there)
  near_upper,
  at_lower,  // on the limit, beyond it, or closer than the Hessian's difference step
  at_upper,
};

bool at_limit(LimitStatus s);

// Where b stands: at a limit when on it, beyond it, or closer to it than the step of the
// Hessian's central differences (whose points would then straddle the limit's kink);
// inside otherwise.
LimitStatus limit_status(double b, const ParameterLimit& limit);

// An estimate inside its limits whose 95% interval (b -+ 1.959963985 se) reaches past one:
// near that limit; otherwise as limit_status.
LimitStatus interval_status(double b, double se, const ParameterLimit& limit);

// The limit the status concerns (the lower one for at_lower and near_lower, and so on).
double limit_value(LimitStatus s, const ParameterLimit& limit);

// The distance from a limit inside which limit_status says at the limit: the Hessian's
// difference step there.
double limit_margin(double limit);

// The status of every position of b against its limits (positions without limits inside).
std::vector<LimitStatus> limit_statuses(std::span<const double> b,
                                        std::span<const ParameterLimit> limits);

// The p-value of a likelihood-ratio statistic t = 2 (l_hat - l_0) for a parameter whose
// null value is a limit of its range: under the null t is 0 and 1/2 chi2(1) with equal
// probability (the estimate falls on the limit half the time), so P(T >= t) is
// 1/2 P(chi2(1) >= t) = 1/2 erfc(sqrt(t / 2)) for t > 0, and 1 for t <= 0.
double boundary_lr_p_value(double t);

// What the summary and the table say of a parameter against its limits.
struct LimitNote {
  LimitStatus status = LimitStatus::inside;
  double limit = 0.0;  // the limit concerned, when not inside
};

}  // namespace norv
