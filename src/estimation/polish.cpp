/*
 * Climbs from a starting point to the maximum of the log-likelihood by Newton steps with step
 * halving, holding parameters that sit on a limit. Each round of the main loop settles which
 * elements are held, takes the Hessian and gradient over the others, tests whether to stop and
 * otherwise searches along the Newton direction for the next point. A cheaper variant keeps one
 * given inverse Hessian and one given set of held elements, and renews only the gradient. Both
 * count every likelihood call through the same wrapper.
 */
#include "estimation/polish.h"

#include <cmath>
#include <string>
#include <utility>

namespace norv {

namespace {

// How the steps ended, in words.
std::string polish_message(PolishStatus s, const PolishOptions& o) {
  switch (s) {
    case PolishStatus::not_needed:
      return "the start is predicted to be within start_gain of the maximum";
    case PolishStatus::converged:
      return "the predicted further gain is below the tolerance";
    case PolishStatus::no_further_gain:
      return "no step along the Newton direction raised the log-likelihood";
    case PolishStatus::step_limit:
      return std::to_string(o.max_steps) + " Newton steps taken";
    case PolishStatus::not_negative_definite:
      return "the Hessian is not negative definite";
    case PolishStatus::invalid_options:
      return polish_options_error(o);
  }
  return "";
}

// c x for a q x q matrix c (column by column).
std::vector<double> times(std::span<const double> c, std::span<const double> x) {
  const std::size_t q = x.size();
  std::vector<double> out(q, 0.0);
  for (std::size_t j = 0; j < q; ++j)
    for (std::size_t i = 0; i < q; ++i) out[i] += c[j * q + i] * x[j];
  return out;
}

// The elements of b at a limit, set onto it and held. With let_go, each is tried two
// margins inside its limit instead (one evaluation, and one of the point with all held):
// where the likelihood is higher there, the maximum lies inside, further from the limit
// than the margin, and the element is let go at that point.
HeldCoordinates hold_at_limits(const LogLikelihood& loglik, std::span<const double> b,
                               std::span<const ParameterLimit> limits, bool let_go) {
  std::vector<double> x(b.begin(), b.end());
  std::vector<bool> held(b.size(), false);
  for (std::size_t i = 0; i < b.size() && i < limits.size(); ++i) {
    const LimitStatus s = limit_status(b[i], limits[i]);
    if (!at_limit(s)) continue;
    // A value beyond its limit moves as well: 1.02 against an upper limit of 0.99 becomes 0.99, so
    // the penalty no longer enters.
    x[i] = limit_value(s, limits[i]);
    held[i] = true;
  }
  bool any = false;
  for (bool h : held) any = any || h;
  if (!let_go || !any) return HeldCoordinates(x, std::move(held));
  double base = loglik(x);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!held[i]) continue;
    const bool lower = limit_status(x[i], limits[i]) == LimitStatus::at_lower;
    std::vector<double> y = x;
    // Two margins, not one: at one margin limit_status would still say at the limit, while at two
    // the points of a central difference stay a margin inside it. For 0.99 the trial value is 0.99
    // - 2 * 2^-13, about 0.98976.
    y[i] += (lower ? 2.0 : -2.0) * limit_margin(x[i]);
    const double v = loglik(y);
    // An accepted move becomes the base for the next element, so later trials start from the
    // improved point. A NaN fails the test and the element stays held.
    if (v > base) {
      x = std::move(y);
      base = v;
      held[i] = false;
    }
  }
  return HeldCoordinates(x, std::move(held));
}

struct LineStep {
  bool found = false;
  std::vector<double> x;  // the full vector
  double value = 0.0;
};

// Along the direction d of the free elements from the held point (log-likelihood fx):
// the first of the steps 1, 1/2, 1/4, ..., 2^-halvings that raises the log-likelihood.
LineStep line_search(const LogLikelihood& loglik, const HeldCoordinates& held,
                     std::span<const double> from, std::span<const double> d, double fx,
                     int halvings) {
  const std::vector<double> x0 = held.free_part(from);
  std::vector<double> free(x0.size());
  double t = 1.0;
  for (int k = 0; k <= halvings; ++k, t *= 0.5) {
    for (std::size_t i = 0; i < free.size(); ++i) free[i] = x0[i] + t * d[i];
    std::vector<double> x = held.full(free);
    const double v = loglik(x);
    // Only a strict gain is accepted, so the log-likelihood rises with every step taken; a NaN
    // counts as no gain and the step is halved again. A step may cross a limit, in which case
    // hold_at_limits sets the element onto it in polish's next round.
    if (v > fx) return {true, std::move(x), v};
  }
  return {};
}

}  // namespace

std::vector<double> central_gradient(const LogLikelihood& loglik, std::span<const double> b) {
  const std::vector<double> h = difference_steps(b);
  std::vector<double> x(b.begin(), b.end());
  std::vector<double> gradient(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    x[i] = b[i] + h[i];
    const double fp = loglik(x);
    x[i] = b[i] - h[i];
    const double fm = loglik(x);
    // Restored from b rather than by adding the step back, so no rounding carries into the next
    // coordinate.
    x[i] = b[i];
    gradient[i] = (fp - fm) / (2.0 * h[i]);
  }
  return gradient;
}

namespace {

// loglik, its calls counted in evaluations.
LogLikelihood counting(const LogLikelihood& loglik, long& evaluations) {
  // Both captures are references: the callable and the counter must outlive the returned function.
  return [&loglik, &evaluations](std::span<const double> x) {
    ++evaluations;
    return loglik(x);
  };
}

HeldHessian held_hessian(const LogLikelihood& loglik, std::span<const double> b,
                         std::span<const ParameterLimit> limits, bool let_go) {
  HeldHessian out;
  const LogLikelihood counted = counting(loglik, out.evaluations);
  out.held = hold_at_limits(counted, b, limits, let_go);
  // Differences run over the free elements only, at the point with the limits applied, which can
  // differ from the b passed in.
  out.hessian = numerical_hessian(out.held.on_free(counted), out.held.free_part(out.held.point()));
  return out;
}

}  // namespace

HeldHessian hessian_with_limits_held(const LogLikelihood& loglik, std::span<const double> b,
                                     std::span<const ParameterLimit> limits) {
  return held_hessian(loglik, b, limits, false);
}

PolishResult polish(const LogLikelihood& loglik, const PolishStart& start,
                    std::span<const ParameterLimit> limits, const PolishOptions& o,
                    PolishObserver& observer) {
  PolishResult r;
  const LogLikelihood counted = counting(loglik, r.evaluations);
  // A start at step 3 means two steps are already taken; they count towards max_steps, and the
  // start_gain test is not repeated.
  r.steps = start.step - 1;
  r.began = start.step > 1;
  if (!polish_options_error(o).empty()) {
    r.status = PolishStatus::invalid_options;
    r.b = start.b;
    r.loglik = start.loglik;
    r.message = polish_message(r.status, o);
    return r;
  }
  // The step's point and its log-likelihood (as the caller or the last step found it).
  std::vector<double> b = start.b;
  double loglik_b = start.loglik;
  for (int step = start.step;; ++step) {
    // Held elements are decided afresh each round, so one that reached a limit can leave it later.
    // These calls are counted twice on purpose: in r.at for this Hessian alone and in r for the
    // whole run.
    r.at = held_hessian(counted, b, limits, true);
    const std::size_t q = r.at.held.free_count();
    const Covariances cov = covariances(r.at.hessian.hessian, {}, q);
    r.last = convergence_figures(r.at.hessian.gradient, cov);
    const double value = r.at.hessian.value;  // at b with its limits held
    if (step == 1) {
      r.first = r.last;
      // The gain on offer includes what setting elements onto their limits already brought: 0.02
      // from that and 0.05 predicted make 0.07.
      const double to_gain = (value - loglik_b) + r.last.predicted_gain.value_or(0.0);
      if (!cov.available || !(to_gain > o.start_gain)) {
        r.status = cov.available ? PolishStatus::not_needed : PolishStatus::not_negative_definite;
        // When no polish begins, the caller's own point and value go back unchanged, even if the
        // Hessian was taken with elements moved onto limits.
        r.b = b;
        r.loglik = loglik_b;
        break;
      }
      r.began = true;
      observer.polish_begins(loglik_b, r.first);
    }
    // From here on, every exit leaves r.b at the point where r.at was computed, so estimate,
    // Hessian and figures belong together.
    r.b = r.at.held.point();
    r.loglik = value;
    if (!cov.available) {
      r.status = PolishStatus::not_negative_definite;
      break;
    }
    // Tested before the step limit, so a point reached by the last allowed step can still end as
    // converged.
    if (*r.last.predicted_gain < o.tolerance) {
      r.status = PolishStatus::converged;
      break;
    }
    if (r.steps >= o.max_steps) {
      r.status = PolishStatus::step_limit;
      break;
    }
    // (-H)^-1 g points uphill because -H is positive definite here. With one parameter, g = 0.4
    // and -H = 4 give a step of 0.1 and a predicted gain of 0.02.
    const std::vector<double> direction = times(cov.classical, r.at.hessian.gradient);
    LineStep next = line_search(counted, r.at.held, r.b, direction, value, o.halvings);
    if (!next.found) {
      r.status = PolishStatus::no_further_gain;
      break;
    }
    b = std::move(next.x);
    loglik_b = next.value;
    ++r.steps;
    // Step number, point and value have the form of a start: resuming from them gives the same
    // count of steps taken.
    observer.polish_step(step + 1, b, loglik_b);
  }
  r.message = polish_message(r.status, o);
  return r;
}

// The inverse must be square in held.free_count(), column by column, in the order of the free
// elements. A round costs two calls per free element plus the line search, with no new Hessian;
// nothing held is let go. The predicted gain rests on the given matrix, so it is only as good as
// that matrix is near the current point.
FixedHessianResult newton_with_fixed_hessian(const LogLikelihood& loglik,
                                             const HeldCoordinates& held,
                                             std::span<const double> inverse_minus_hessian,
                                             const PolishOptions& o) {
  FixedHessianResult r;
  const LogLikelihood counted = counting(loglik, r.evaluations);
  const LogLikelihood on_free = held.on_free(counted);
  r.b = held.point();
  if (!polish_options_error(o).empty()) {
    r.status = PolishStatus::invalid_options;
    r.message = polish_message(r.status, o);
    return r;
  }
  r.loglik = counted(r.b);
  for (;;) {
    const std::vector<double> gradient = central_gradient(on_free, held.free_part(r.b));
    const std::vector<double> direction = times(inverse_minus_hessian, gradient);
    double gain = 0.0;
    for (std::size_t i = 0; i < gradient.size(); ++i) gain += gradient[i] * direction[i];
    r.predicted_gain = 0.5 * gain;
    // A NaN gain does not pass as converged; the line search then finds no better point and ends
    // the loop.
    if (*r.predicted_gain < o.tolerance) {
      r.status = PolishStatus::converged;
      break;
    }
    if (r.steps >= o.max_steps) {
      r.status = PolishStatus::step_limit;
      break;
    }
    LineStep next = line_search(counted, held, r.b, direction, r.loglik, o.halvings);
    if (!next.found) {
      r.status = PolishStatus::no_further_gain;
      break;
    }
    r.b = std::move(next.x);
    r.loglik = next.value;
    ++r.steps;
  }
  r.message = polish_message(r.status, o);
  return r;
}

}  // namespace norv
