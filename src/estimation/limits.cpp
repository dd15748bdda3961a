/*
 * Builds the range of each parameter and places an estimate against it, so that callers know which
 * parameters to hold and which intervals to clip. The margin that separates "at" from "inside" is
 * the Hessian's own difference step, so the two must change together. The p-value at the end
 * covers tests whose null lies on such a limit.
 */
#include "estimation/limits.h"

#include <algorithm>
#include <cmath>

#include "estimation/inference.h"
#include "model/covariance.h"

namespace norv {

namespace {

constexpr double kZ975 = 1.959963985;

}  // namespace

std::vector<ParameterLimit> parameter_limits(const ParamLayout& l, int maxgroupsize) {
  std::vector<ParameterLimit> limits(l.npar());
  const ParameterLimit rho{rho_lower(maxgroupsize), kRhoUpper};
  limits[l.rho_x()] = rho;
  if (l.rho_e_estimated) limits[l.rho_e()] = rho;
  if (l.gamma_estimated) limits[l.gamma()].lower = kGammaLower;
  return limits;
}

bool at_limit(LimitStatus s) {
  return s == LimitStatus::at_lower || s == LimitStatus::at_upper;
}

double limit_margin(double limit) {
  return kRelativeStep * std::max(std::fabs(limit), 1.0);
}

LimitStatus limit_status(double b, const ParameterLimit& limit) {
  // NaN fails every comparison, so the negated tests below would report it as at a limit; it
  // leaves as inside first.
  if (std::isnan(b)) return LimitStatus::inside;
  if (limit.lower && !(b > *limit.lower + limit_margin(*limit.lower))) return LimitStatus::at_lower;
  if (limit.upper && !(b < *limit.upper - limit_margin(*limit.upper))) return LimitStatus::at_upper;
  return LimitStatus::inside;
}

LimitStatus interval_status(double b, double se, const ParameterLimit& limit) {
  const LimitStatus s = limit_status(b, limit);
  if (s != LimitStatus::inside) return s;
  // With b = 0.9, se = 0.1 and an upper limit of 0.99 the interval ends at 1.096: near_upper. An
  // interval past both limits reports the lower one only.
  if (limit.lower && b - kZ975 * se < *limit.lower) return LimitStatus::near_lower;
  if (limit.upper && b + kZ975 * se > *limit.upper) return LimitStatus::near_upper;
  return s;
}

double limit_value(LimitStatus s, const ParameterLimit& limit) {
  switch (s) {
    case LimitStatus::near_lower:
    case LimitStatus::at_lower:
      return limit.lower.value_or(0.0);
    case LimitStatus::near_upper:
    case LimitStatus::at_upper:
      return limit.upper.value_or(0.0);
    case LimitStatus::inside:
      break;
  }
  return 0.0;
}

std::vector<LimitStatus> limit_statuses(std::span<const double> b,
                                        std::span<const ParameterLimit> limits) {
  std::vector<LimitStatus> s(limits.size(), LimitStatus::inside);
  for (std::size_t i = 0; i < limits.size() && i < b.size(); ++i)
    s[i] = limit_status(b[i], limits[i]);
  return s;
}

// t = 2.706 gives 1/2 erfc(1.163) = 0.05, half the usual 0.10; a NaN gives 1.
double boundary_lr_p_value(double t) {
  if (!(t > 0.0)) return 1.0;
  return 0.5 * std::erfc(std::sqrt(0.5 * t));
}

}  // namespace norv
