/*
 * Turns a log-likelihood and a parameter estimate into standard errors and printed tables. Central
 * differences give the Hessian, gradient and per-observation scores; minus the Hessian is factored
 * and inverted into the classical covariance, and the scores turn that into the robust one.
 * Parameters held at a limit are left out of the differencing and put back as zero rows and
 * columns before the covariances move to the data's scale. The steps chosen for the Hessian are
 * reused for the scores, so both must be taken at the same point. A Hessian that is not negative
 * definite is no error: the availability flag carries it through to the tables, which then print
 * estimates alone.
 */
#include "estimation/inference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace norv {

namespace {

// The 97.5% quantile of the standard normal.
constexpr double kZ975 = 1.959963985;

// Element (i, j) of a p x p matrix stored column by column.
std::size_t at(std::size_t i, std::size_t j, std::size_t p) {
  return j * p + i;
}

// Lower triangular L with L L' = a, reading a's diagonal and lower triangle. False at the
// first pivot that is not positive and finite: a is then not positive definite (or holds
// a non-number), and l is unusable.
bool cholesky_lower(std::span<const double> a, std::size_t p, std::vector<double>& l) {
  l.assign(p * p, 0.0);
  // Columns are finished left to right, since column j subtracts the products of the columns
  // before it. For a = [4 2; 2 3] the first column is 2, 1 and the second pivot is sqrt(3 - 1*1) =
  // sqrt(2).
  for (std::size_t j = 0; j < p; ++j) {
    double s = a[at(j, j, p)];
    for (std::size_t k = 0; k < j; ++k) s -= l[at(j, k, p)] * l[at(j, k, p)];
    // Written as a negated comparison because a NaN fails s > 0 and so is refused here too;
    // isfinite then catches a positive overflow. Testing before the square root keeps non-numbers
    // out of every later column.
    if (!(s > 0.0) || !std::isfinite(s)) return false;
    const double d = std::sqrt(s);
    l[at(j, j, p)] = d;
    for (std::size_t i = j + 1; i < p; ++i) {
      double t = a[at(i, j, p)];
      for (std::size_t k = 0; k < j; ++k) t -= l[at(i, k, p)] * l[at(j, k, p)];
      l[at(i, j, p)] = t / d;
    }
  }
  return true;
}

// a^-1 = L^-T L^-1 from the factor L of a.
std::vector<double> inverse_from_cholesky(const std::vector<double>& l, std::size_t p) {
  // L^-1, lower triangular, column by column by forward substitution.
  std::vector<double> li(p * p, 0.0);
  for (std::size_t j = 0; j < p; ++j) {
    li[at(j, j, p)] = 1.0 / l[at(j, j, p)];
    for (std::size_t i = j + 1; i < p; ++i) {
      double t = 0.0;
      // The sum can start at k = j because column j of L^-1 is zero above its diagonal. The
      // entries li(j..i-1, j) must already be final, hence the increasing i.
      for (std::size_t k = j; k < i; ++k) t += l[at(i, k, p)] * li[at(k, j, p)];
      li[at(i, j, p)] = -t / l[at(i, i, p)];
    }
  }
  std::vector<double> c(p * p);
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      double t = 0.0;
      // Both factors are zero for k below the larger index, which is j here as i <= j, so starting
      // at j drops only zero terms. Each value is written to both triangles, which makes the
      // inverse exactly symmetric.
      for (std::size_t k = j; k < p; ++k) t += li[at(k, i, p)] * li[at(k, j, p)];
      c[at(i, j, p)] = t;
      c[at(j, i, p)] = t;
    }
  return c;
}

// x y z for p x p matrices where the result is known to be symmetric: the upper triangle is
// computed and mirrored, so the result is exactly symmetric.
std::vector<double> symmetric_triple_product(std::span<const double> x, std::span<const double> y,
                                             std::span<const double> z, std::size_t p) {
  // The inner product y z is computed in full, because it need not be symmetric even when x y z
  // is.
  std::vector<double> yz(p * p);
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i < p; ++i) {
      double t = 0.0;
      for (std::size_t k = 0; k < p; ++k) t += y[at(i, k, p)] * z[at(k, j, p)];
      yz[at(i, j, p)] = t;
    }
  std::vector<double> r(p * p);
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      double t = 0.0;
      for (std::size_t k = 0; k < p; ++k) t += x[at(i, k, p)] * yz[at(k, j, p)];
      r[at(i, j, p)] = t;
      r[at(j, i, p)] = t;
    }
  return r;
}

// Formats in two passes: the first only measures, the second writes into a string of that size,
// with the terminator landing on the string's own. A formatting error in the measuring pass gives
// an empty string. Values travel through C varargs, so strings must be passed as character
// pointers.
template <class... T>
std::string printf_string(const char* format, T... values) {
  const int n = std::snprintf(nullptr, 0, format, values...);
  std::string s(static_cast<std::size_t>(std::max(n, 0)), '\0');
  std::snprintf(s.data(), s.size() + 1, format, values...);
  return s;
}

}  // namespace

std::vector<double> difference_steps(std::span<const double> b) {
  std::vector<double> h(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    // The step is relative for large parameters and absolute below 1 in size: b = -50 moves by
    // about 50 * kRelativeStep, while 0.01 and 0 move by about kRelativeStep, so the step never
    // shrinks to zero with the parameter.
    const double scale = std::max(std::fabs(b[i]), 1.0);
    // Away from zero (the sign bit decides, so -0 steps downwards): the far point is the
    // rounded one, and for |b_i| >= 2^-13 the distance to it is exact (Sterbenz) and a
    // multiple of b_i's unit in the last place, which makes b_i - h_i exact as well.
    const double away = std::signbit(b[i]) ? -kRelativeStep * scale : kRelativeStep * scale;
    h[i] = std::fabs((b[i] + away) - b[i]);
  }
  return h;
}

// Costs 1 + 2p + 4 p(p-1)/2 = 1 + 2p^2 evaluations, 19 for three parameters, so time grows with
// the square of p even before the cost of each likelihood is counted.
NumericalHessian numerical_hessian(const LogLikelihood& loglik, std::span<const double> b) {
  const std::size_t p = b.size();
  NumericalHessian out;
  out.steps = difference_steps(b);
  out.hessian.assign(p * p, 0.0);
  out.gradient.assign(p, 0.0);
  std::vector<double> x(b.begin(), b.end());
  // The lambda reads the shared working point x, so x must be set before each call and put back
  // afterwards. Evaluations are counted here so that none is missed.
  auto l = [&] {
    ++out.evaluations;
    return loglik(x);
  };
  const std::vector<double>& h = out.steps;

  out.value = l();
  const double f0 = out.value;
  for (std::size_t i = 0; i < p; ++i) {
    x[i] = b[i] + h[i];
    const double fp = l();
    x[i] = b[i] - h[i];
    const double fm = l();
    // Restored by copying from b, not by subtracting the step, so no rounding error is carried
    // into the next parameter's differences.
    x[i] = b[i];
    // The centre value is subtracted from each side before the two are added, as the differences
    // are tiny beside the values. For f = -b^2 at b = 1 with h = 0.5: (-2.25 + 1) + (-0.25 + 1) =
    // -0.5, and -0.5 / 0.25 = -2, the exact second derivative.
    out.hessian[at(i, i, p)] = ((fp - f0) + (fm - f0)) / (h[i] * h[i]);
    out.gradient[i] = (fp - fm) / (2.0 * h[i]);
  }
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = j + 1; i < p; ++i) {
      // Sets both coordinates on each call, so the four corners need no restoring between them,
      // only after the last.
      auto corner = [&](double si, double sj) {
        x[i] = b[i] + si * h[i];
        x[j] = b[j] + sj * h[j];
        return l();
      };
      const double fpp = corner(1.0, 1.0);
      const double fpm = corner(1.0, -1.0);
      const double fmp = corner(-1.0, 1.0);
      const double fmm = corner(-1.0, -1.0);
      x[i] = b[i];
      x[j] = b[j];
      // The mixed derivative from the four corners: for f = b_i b_j at zero with unit steps they
      // are 1, -1, -1, 1, giving (2 - (-2)) / 4 = 1.
      const double hij = ((fpp - fpm) - (fmp - fmm)) / (4.0 * h[i] * h[j]);
      out.hessian[at(i, j, p)] = hij;
      out.hessian[at(j, i, p)] = hij;
    }
  return out;
}

// One pair of calls per parameter yields that parameter's derivative for all observations at once.
// The result is nobs x p by column, the layout covariances relies on when it recovers nobs from
// the size. The steps must be nonzero and at least as many as the parameters.
ObservationScores observation_scores(const ObservationLogLikelihoods& terms,
                                     std::span<const double> b, std::span<const double> steps,
                                     std::size_t nobs) {
  const std::size_t p = b.size();
  ObservationScores out;
  out.scores.assign(nobs * p, 0.0);
  std::vector<double> x(b.begin(), b.end());
  std::vector<double> plus(nobs), minus(nobs);
  for (std::size_t i = 0; i < p; ++i) {
    x[i] = b[i] + steps[i];
    terms(x, plus);
    x[i] = b[i] - steps[i];
    terms(x, minus);
    x[i] = b[i];
    out.evaluations += 2;
    double* column = out.scores.data() + i * nobs;
    for (std::size_t k = 0; k < nobs; ++k) column[k] = (plus[k] - minus[k]) / (2.0 * steps[i]);
  }
  return out;
}

Covariances covariances(std::span<const double> hessian, std::span<const double> scores,
                        std::size_t p) {
  Covariances out;
  std::vector<double> minus_h(p * p);
  // At a proper maximum the Hessian is negative definite, so its negative is what the Cholesky
  // factorisation can accept; the factorisation doubles as the test for that.
  for (std::size_t k = 0; k < p * p; ++k) minus_h[k] = -hessian[k];
  std::vector<double> l;
  if (!cholesky_lower(minus_h, p, l)) return out;
  out.available = true;
  out.classical = inverse_from_cholesky(l, p);
  // Without scores the robust matrix stays empty, which later code reads as "no robust version".
  // The test on p also keeps the division below from dividing by zero.
  if (scores.empty() || p == 0) return out;

  // S'S, the outer product of the scores summed over the observations.
  const std::size_t nobs = scores.size() / p;
  std::vector<double> ss(p * p);
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i <= j; ++i) {
      const double* si = scores.data() + i * nobs;
      const double* sj = scores.data() + j * nobs;
      double t = 0.0;
      for (std::size_t k = 0; k < nobs; ++k) t += si[k] * sj[k];
      ss[at(i, j, p)] = t;
      ss[at(j, i, p)] = t;
    }
  // The sandwich (-H)^-1 S'S (-H)^-1. If S'S equals -H, as the information equality has it in
  // expectation for a correct model, this collapses to the classical matrix.
  out.robust = symmetric_triple_product(out.classical, ss, out.classical, p);
  return out;
}

std::vector<double> data_scale_jacobian(const ParamLayout& l, std::span<const double> mean,
                                        std::span<const double> sd) {
  const std::size_t p = l.npar();
  std::vector<double> a(p * p, 0.0);
  for (std::size_t i = 0; i < p; ++i) a[at(i, i, p)] = 1.0;
  const std::size_t c0 = l.constant();
  for (int j = 1; j <= l.nvar; ++j) {
    const std::size_t cj = l.coefficient(j);
    const std::size_t col = static_cast<std::size_t>(j - 1);
    a[at(cj, cj, p)] = 1.0 / sd[col];
    a[at(c0, cj, p)] = -mean[col] / sd[col];
  }
  return a;
}

// Computes A C A', which is exact here and not an approximation, because the change of scale is
// linear in the parameters.
std::vector<double> transform_covariance(std::span<const double> a, std::span<const double> c,
                                         std::size_t p) {
  std::vector<double> at_(p * p);  // A'
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i < p; ++i) at_[at(i, j, p)] = a[at(j, i, p)];
  return symmetric_triple_product(a, c, at_, p);
}

Covariances covariances_on_data_scale(const Covariances& c, const ParamLayout& l,
                                      std::span<const double> mean, std::span<const double> sd) {
  Covariances out;
  out.available = c.available;
  if (!c.available) return out;
  const std::size_t p = l.npar();
  const std::vector<double> a = data_scale_jacobian(l, mean, sd);
  out.classical = transform_covariance(a, c.classical, p);
  if (!c.robust.empty()) out.robust = transform_covariance(a, c.robust, p);
  return out;
}

// A parameter whose row was embedded as zeros gets a standard error of 0, so callers must
// recognise held parameters by their notes and not print it as a precise estimate.
std::vector<double> standard_errors(std::span<const double> covariance, std::size_t p) {
  std::vector<double> se(p);
  for (std::size_t i = 0; i < p; ++i) se[i] = std::sqrt(covariance[at(i, i, p)]);
  return se;
}

ConvergenceFigures convergence_figures(std::span<const double> gradient,
                                       const Covariances& optimiser_scale) {
  ConvergenceFigures out;
  double gg = 0.0;
  for (double v : gradient) gg += v * v;
  out.gradient_norm = std::sqrt(gg);
  // The norm is still reported without a covariance; the predicted gain stays unset, and
  // convergence_summary words that case separately.
  if (!optimiser_scale.available) return out;
  const std::size_t p = gradient.size();
  double q = 0.0;
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t i = 0; i < p; ++i)
      q += gradient[i] * optimiser_scale.classical[at(i, j, p)] * gradient[j];
  // Half of g'(-H)^-1 g is what a full Newton step would add if the log-likelihood were exactly
  // quadratic. With one parameter, g = 0.2 and variance 4 it is 0.5 * 0.16 = 0.08.
  out.predicted_gain = 0.5 * q;
  return out;
}

std::string rounded_gain(double gain) {
  // One significant digit, correctly rounded by printf ("4e-01"), then written out as a
  // decimal.
  const std::string e = printf_string("%.0e", gain);
  // Zero, negative and non-finite gains go to the plain %g below. The checks on length and on the
  // 'e' ensure that the digit and the exponent sit where they are read.
  if (std::isfinite(gain) && gain > 0.0 && e.size() >= 4 && e[1] == 'e') {
    const int exponent = std::atoi(e.c_str() + 2);
    // 0.0432 prints as "4e-02": exponent -2 puts one zero after the point, giving "0.04". 37
    // prints as "4e+01" and takes the other branch, giving "40".
    if (exponent < 0)
      return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + e[0];
    return e[0] + std::string(static_cast<std::size_t>(exponent), '0');
  }
  return printf_string("%g", gain);
}

std::string convergence_summary(std::string_view how_ended, const ConvergenceFigures& c) {
  std::string s = "Convergence: " + std::string(how_ended) +
                  printf_string("; |g| = %.3g; predicted further gain ", c.gradient_norm);
  if (c.predicted_gain)
    s += printf_string("1/2 g'(-H)^-1 g = %.3g log-likelihood units", *c.predicted_gain);
  else
    s += kHessianNotNegativeDefinite;
  return s;
}

// b may be longer than held; only its leading held.size() elements are kept. Members are
// initialised in declaration order, so point_ must stay declared before held_, whose initialiser
// moves held away. The loop reads held_ for the same reason, and leaves the free indices in
// ascending order.
HeldCoordinates::HeldCoordinates(std::span<const double> b, std::vector<bool> held)
    : point_(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(held.size())),
      held_(std::move(held)) {
  for (std::size_t i = 0; i < held_.size(); ++i)
    if (!held_[i]) free_.push_back(i);
}

std::vector<double> HeldCoordinates::free_part(std::span<const double> b) const {
  std::vector<double> out(free_.size());
  for (std::size_t k = 0; k < free_.size(); ++k) out[k] = b[free_[k]];
  return out;
}

// The inverse of free_part, with held elements taken from the stored point. With the middle of (1,
// 2, 3) held, free_part gives (1, 3), and full of (5, 6) gives (5, 2, 6).
std::vector<double> HeldCoordinates::full(std::span<const double> free) const {
  std::vector<double> out = point_;
  for (std::size_t k = 0; k < free_.size(); ++k) out[free_[k]] = free[k];
  return out;
}

LogLikelihood HeldCoordinates::on_free(const LogLikelihood& loglik) const {
  if (!any()) return loglik;
  // The lambda owns copies of this object and of the function, so it stays valid after both
  // originals are gone.
  return [self = *this, loglik](std::span<const double> free) { return loglik(self.full(free)); };
}

ObservationLogLikelihoods HeldCoordinates::on_free(const ObservationLogLikelihoods& terms) const {
  if (!any()) return terms;
  return [self = *this, terms](std::span<const double> free, std::span<double> t) {
    terms(self.full(free), t);
  };
}

// Spreads a q x q matrix over the free parameters into p x p. The held rows and columns are zero:
// a held value is treated as known, with no variance and no covariance.
std::vector<double> HeldCoordinates::embed(std::span<const double> m) const {
  const std::size_t p = size(), q = free_count();
  if (!any()) return std::vector<double>(m.begin(), m.end());
  std::vector<double> out(p * p, 0.0);
  for (std::size_t j = 0; j < q; ++j)
    for (std::size_t i = 0; i < q; ++i) out[at(free_[i], free_[j], p)] = m[at(i, j, q)];
  return out;
}

// The Hessian passed in must be over the free parameters only, in their order, and taken at
// held.point(), since its steps are reused for the scores at that point.
Inference inference_from_hessian(NumericalHessian hessian, const ObservationLogLikelihoods& terms,
                                 const HeldCoordinates& held, const InferenceScale& scale) {
  const std::size_t q = held.free_count();
  Inference out;
  out.hessian = std::move(hessian);
  const std::vector<double> free_point = held.free_part(held.point());
  out.scores = observation_scores(held.on_free(terms), free_point, out.hessian.steps, scale.nobs);
  out.evaluations = out.hessian.evaluations + out.scores.evaluations;
  const Covariances free_cov = covariances(out.hessian.hessian, out.scores.scores, q);
  // Done with the covariance of the free parameters, before embedding, because the gradient has
  // only q elements.
  out.convergence = convergence_figures(out.hessian.gradient, free_cov);
  out.optimiser_scale.available = free_cov.available;
  if (free_cov.available) {
    out.optimiser_scale.classical = held.embed(free_cov.classical);
    if (!free_cov.robust.empty()) out.optimiser_scale.robust = held.embed(free_cov.robust);
  }
  // Needs the embedded matrices: the change of scale is npar x npar and mixes every coefficient
  // into the constant, so a held coefficient must have its place.
  out.data_scale =
      covariances_on_data_scale(out.optimiser_scale, scale.layout, scale.mean, scale.sd);
  return out;
}

Inference inference_at_estimate(const LogLikelihood& loglik, const ObservationLogLikelihoods& terms,
                                std::span<const double> b, const InferenceScale& scale) {
  // b may carry trailing elements beyond the layout's parameters; they are cut off here and play
  // no part in the differences.
  const std::size_t p = scale.layout.npar();
  const HeldCoordinates none(b.first(p), std::vector<bool>(p, false));
  return inference_from_hessian(numerical_hessian(loglik, b.first(p)), terms, none, scale);
}

namespace {

const char* side(LimitStatus s) {
  return s == LimitStatus::at_lower || s == LimitStatus::near_lower ? "lower" : "upper";
}

std::string limit_text(const LimitNote& n) {
  return printf_string("at its %s limit %.6g (the likelihood is flat %s it)", side(n.status),
                       n.limit, n.status == LimitStatus::at_lower ? "below" : "above");
}

LimitNote note_of(const TableNotes& notes, std::size_t i) {
  // Rows beyond the supplied limits get a default note, so the list may be shorter than the table
  // or empty.
  return i < notes.limits.size() ? notes.limits[i] : LimitNote{};
}

// The 95% interval of a row, clipped at the limit it reaches past and marked so.
std::string interval_text(double estimate, double se, const LimitNote& n) {
  double lo = estimate - kZ975 * se;
  double hi = estimate + kZ975 * se;
  std::string mark;
  // An estimate of 0.9 with standard error 0.1 spans 0.704 to 1.096; near an upper limit of 0.99
  // the interval ends at 0.99. Only the side facing the limit is cut.
  if (n.status == LimitStatus::near_lower && lo < n.limit) lo = n.limit;
  if (n.status == LimitStatus::near_upper && hi > n.limit) hi = n.limit;
  if (n.status == LimitStatus::near_lower || n.status == LimitStatus::near_upper)
    mark = std::string(" clipped at the ") + side(n.status) + " limit";
  return printf_string("[%.6g, %.6g]", lo, hi) + mark;
}

// The line after the rows that names the parameters held at a limit.
std::string held_line(std::span<const std::string> names, const TableNotes& notes) {
  std::string held;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const LimitNote n = note_of(notes, i);
    if (!at_limit(n.status)) continue;
    held += (held.empty() ? "" : " and ") + names[i] +
            printf_string(" held at its limit %.6g", n.limit);
  }
  if (held.empty()) return "";
  return "Standard errors of the other parameters with " + held + "\n";
}

}  // namespace

std::string summary_table(std::span<const std::string> names, std::span<const double> estimates,
                          const Covariances& data_scale, StandardErrorKind shown,
                          const TableNotes& notes) {
  const std::size_t p = estimates.size();
  if (!data_scale.available) {
    std::string s = "Standard errors: " + std::string(kHessianNotNegativeDefinite) + "\n";
    s += printf_string("%-12s %14s\n", "parameter", "estimate");
    for (std::size_t i = 0; i < p; ++i) {
      const LimitNote n = note_of(notes, i);
      s += printf_string("%-12s %14.6g", names[i].c_str(), estimates[i]);
      s += (at_limit(n.status) ? "   " + limit_text(n) : std::string()) + "\n";
    }
    return s;
  }
  // A request for robust errors falls back to the classical ones when no robust matrix was made,
  // and the heading follows the choice actually used.
  const bool robust = shown == StandardErrorKind::robust && !data_scale.robust.empty();
  const bool draws = !notes.se_draws.empty();
  std::string s = robust ? "Standard errors: robust (sandwich of the numerical Hessian and the "
                           "per-observation scores)\n"
                         : "Standard errors: classical (inverse of minus the numerical Hessian)\n";
  if (draws)
    s += printf_string(
        "  and the draws' own noise, the spread of the estimates over %d further draw sets "
        "(--simulation-error); z and the 95%% interval use the total sqrt(SE^2 + SE_draws^2)\n",
        notes.draw_sets);
  // The column widths here must match those of the row formats in the loop below, in both layouts.
  s += draws ? printf_string("%-12s %14s %14s %12s %12s %9s   %s\n", "parameter", "estimate",
                             "std. error", "draws", "total", "z", "95% interval")
             : printf_string("%-12s %14s %14s %9s   %s\n", "parameter", "estimate", "std. error",
                             "z", "95% interval");
  const std::vector<double> se =
      standard_errors(robust ? data_scale.robust : data_scale.classical, p);
  for (std::size_t i = 0; i < p; ++i) {
    const LimitNote n = note_of(notes, i);
    s += printf_string("%-12s %14.6g", names[i].c_str(), estimates[i]);
    // A held parameter shows its limit in place of the error columns. Going on would divide by the
    // zero standard error its embedded variance gives.
    if (at_limit(n.status)) {
      s += "   " + limit_text(n) + "\n";
      continue;
    }
    double shown_se = se[i];
    if (draws) {
      const std::optional<double> d = i < notes.se_draws.size() ? notes.se_draws[i] : std::nullopt;
      // The two sources add as variances: 0.3 and 0.4 give a total of 0.5. A row with no draws
      // figure prints 0 for it, and its total is the plain standard error.
      shown_se = d ? std::sqrt(se[i] * se[i] + *d * *d) : se[i];
      s += printf_string(" %14.6g %12.6g %12.6g", se[i], d.value_or(0.0), shown_se);
    } else {
      s += printf_string(" %14.6g", se[i]);
    }
    s += printf_string(" %9.2f   ", estimates[i] / shown_se) +
         interval_text(estimates[i], shown_se, n) + "\n";
  }
  return s + held_line(names, notes);
}

// Takes no covariance at all, so the hybrid simulator's table holds estimates only. names must be
// at least as long as estimates.
std::string summary_table_hybrid(std::span<const std::string> names,
                                 std::span<const double> estimates) {
  std::string s =
      "Standard errors: not computed (the hybrid simulator's likelihood is a step function of "
      "the parameters, so it has no useful Hessian); run the bootstrap (bootstrap T in "
      "parm.dat) for standard errors\n";
  s += printf_string("%-12s %14s\n", "parameter", "estimate");
  for (std::size_t i = 0; i < estimates.size(); ++i)
    s += printf_string("%-12s %14.6g\n", names[i].c_str(), estimates[i]);
  return s;
}

}  // namespace norv
