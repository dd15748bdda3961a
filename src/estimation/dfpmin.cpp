#include "estimation/dfpmin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "numerics/matrix.h"

namespace norv {

namespace {

// Trial point p + t*xi and its objective value.
class LineFunction {
 public:
  LineFunction(std::span<const double> p, std::span<const double> xi, const Objective& f)
      : p_(p), xi_(xi), f_(f), trial_(p.size()) {}
  double operator()(double t) {
    build(t, trial_);
    ++evaluations_;
    return f_(trial_);
  }
  int evaluations() const { return evaluations_; }
  void build(double t, std::vector<double>& out) const {
    out.resize(p_.size());
    for (std::size_t i = 0; i < p_.size(); ++i) out[i] = p_[i] + t * xi_[i];
  }

 private:
  std::span<const double> p_;
  std::span<const double> xi_;
  const Objective& f_;
  std::vector<double> trial_;
  int evaluations_ = 0;
};

// The golden-section fraction of Brent's fallback step, (3 - sqrt 5) / 2 to six digits.
constexpr double kGolden = 0.381966;

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// out = M v for an n x n matrix stored column by column.
void matvec(std::span<const double> m, std::span<const double> v, std::span<double> out) {
  const std::size_t n = v.size();
  std::fill(out.begin(), out.end(), 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) out[i] += m[j * n + i] * v[j];
}

}  // namespace

void unit_matrixd(std::span<double> m, int rows, int cols) {
  std::fill(m.begin(), m.end(), 0.0);
  const int k = std::min(rows, cols);
  for (int i = 0; i < k; ++i) m[static_cast<std::size_t>(i) * rows + i] = 1.0;
}

double vabsd(std::span<const double> v) {
  return std::sqrt(dot(v, v));
}

void unit_matrixs(std::span<float> m, int rows, int cols) {
  std::fill(m.begin(), m.end(), 0.0F);
  const int k = std::min(rows, cols);
  for (int i = 0; i < k; ++i) m[static_cast<std::size_t>(i) * rows + i] = 1.0F;
}

std::vector<float> outerprods(std::span<const float> a, std::span<const float> b) {
  std::vector<float> m(a.size() * b.size());
  for (std::size_t j = 0; j < b.size(); ++j)
    for (std::size_t i = 0; i < a.size(); ++i) m[j * a.size() + i] = a[i] * b[j];
  return m;
}

float vabss(std::span<const float> v) {
  float s = 0.0F;
  for (float e : v) s += e * e;
  return std::sqrt(s);
}

namespace {

// A bracket [a, b] of the line's minimum with the best point x inside it and the two
// points before it (w, v), for Brent's method.
struct Bracket {
  double a = 0.0, b = 0.0;
  double x = 0.0, w = 0.0, v = 0.0;
  double fx = 0.0, fw = 0.0, fv = 0.0;

  // Takes the trial point u with its value fu: the bracket shrinks to the side of x that
  // holds the lower value, and x, w and v become the three best points seen.
  void take(double u, double fu) {
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
};

// First guess: the multipliers at which the window's coordinate reaches its ends. Used only
// when the window holds the current point (t_lo < 0 < t_hi) and the line rises at both
// ends; a zero component of the direction along that coordinate gives no window at all.
bool bracket_by_window(std::span<const double> p, double fp, std::span<const double> xi,
                       const BracketWindow& w, LineFunction& line, Bracket& br) {
  const std::size_t k = w.coordinate;
  if (xi[k] == 0.0) return false;
  const double t_lo = ((xi[k] > 0.0 ? w.lower : w.upper) - p[k]) / xi[k];
  const double t_hi = ((xi[k] > 0.0 ? w.upper : w.lower) - p[k]) / xi[k];
  if (!(t_lo < 0.0 && 0.0 < t_hi)) return false;
  const double f_lo = line(t_lo);
  const double f_hi = line(t_hi);
  if (!(f_lo > fp && f_hi > fp)) return false;
  br.a = t_lo;
  br.b = t_hi;
  br.x = br.w = br.v = 0.0;
  br.fx = br.fw = br.fv = fp;
  return true;
}

// Otherwise: step from zero until the function changes, then expand downhill, doubling,
// until it rises again. None when the function does not change over the trial steps.
std::optional<Bracket> bracket_by_expansion(double fp, const LineSearchOptions& o,
                                            LineFunction& line) {
  double t = o.first_step;
  double ft = line(t);
  int evaluations = 1;
  while (ft == fp) {
    if (evaluations == o.flat_limit) return std::nullopt;
    t += o.step_increment;
    ft = line(t);
    ++evaluations;
  }
  const bool uphill = ft >= fp;
  const double t1 = uphill ? t : 0.0;
  const double t2 = uphill ? 0.0 : t;
  const double f2 = uphill ? fp : ft;
  double step = o.first_expansion * (t2 - t1);
  double t3 = t2 + step;
  double f3 = line(t3);
  for (int k = 0; k < o.expansion_limit && !(f3 > f2); ++k) {
    step *= 2.0;
    t3 = t2 + step;
    f3 = line(t3);
  }
  Bracket br;
  br.a = std::min(t1, t3);
  br.b = std::max(t1, t3);
  br.x = br.w = br.v = t2;
  br.fx = br.fw = br.fv = f2;
  return br;
}

// Brent's method: parabolic interpolation with golden-section fallback. Returns the
// multiplier of the minimum, with its value in fret and the iterations it took; none when
// its iterations run out.
std::optional<double> brent(Bracket br, const LineSearchOptions& o, LineFunction& line,
                            double& fret, int& iterations) {
  double& a = br.a;
  double& b = br.b;
  double &x = br.x, &w = br.w, &v = br.v;
  double &fx = br.fx, &fw = br.fw, &fv = br.fv;
  double d = 0.0, e = 0.0;
  for (iterations = 1; iterations <= o.max_iterations; ++iterations) {
    const double xm = 0.5 * (a + b);
    const double tol1 = o.relative_tolerance * std::fabs(x) + o.absolute_tolerance;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      fret = fx;
      return x;
    }
    bool golden = true;
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double s = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) s = -s;
      q = std::fabs(q);
      const double e_old = e;
      e = d;
      if (!(std::fabs(s) >= std::fabs(0.5 * q * e_old) || s <= q * (a - x) || s >= q * (b - x))) {
        golden = false;
        d = s / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = x <= xm ? tol1 : -tol1;
      }
    }
    if (golden) {
      e = x >= xm ? a - x : b - x;
      d = kGolden * e;
    }
    double u = 0.0;
    if (std::fabs(d) >= tol1)
      u = x + d;
    else
      u = d > 0.0 ? x + tol1 : x - tol1;
    br.take(u, line(u));
  }
  iterations = o.max_iterations;
  return std::nullopt;
}

}  // namespace

LineSearchResult linmib(std::span<const double> p, double fp, std::span<const double> xi,
                        const Objective& f, const LineSearchOptions& options) {
  LineSearchResult r;
  r.message = line_search_options_error(options, p.size());
  if (!r.message.empty()) {
    r.status = LineSearchStatus::invalid_options;
    return r;
  }
  LineFunction line(p, xi, f);
  Bracket br;
  if (!options.window || !bracket_by_window(p, fp, xi, *options.window, line, br)) {
    const std::optional<Bracket> expanded = bracket_by_expansion(fp, options, line);
    if (!expanded) {
      r.status = LineSearchStatus::too_flat;
      r.evaluations = line.evaluations();
      r.message = "the objective did not change over " + std::to_string(options.flat_limit) +
                  " trial steps from zero";
      return r;
    }
    br = *expanded;
  }
  const std::optional<double> t = brent(br, options, line, r.fret, r.iterations);
  r.evaluations = line.evaluations();
  if (!t) {
    r.status = LineSearchStatus::iteration_limit;
    r.message = "Brent's method did not converge in " + std::to_string(options.max_iterations) +
                " iterations";
    return r;
  }
  line.build(*t, r.pnew);
  r.message = "minimum found";
  return r;
}

namespace {

// H + ss/(s.y) - (Hy)(Hy)'/(y.Hy) + (y.Hy) uu', summed term by term in the order of the
// formula, with u = s/(s.y) - Hy/(y.Hy).
void dfp_update(std::span<double> h, std::span<const double> s, std::span<const double> hy,
                double fac, double fae) {
  const std::size_t n = s.size();
  const double alpha = 1.0 / fac;
  const double beta = 1.0 / fae;
  std::vector<double> u(n);
  for (std::size_t i = 0; i < n; ++i) u[i] = alpha * s[i] - beta * hy[i];
  const std::vector<double> ss = outerprod(s, s);
  const std::vector<double> hh = outerprod(hy, hy);
  const std::vector<double> uu = outerprod(u, u);
  for (std::size_t k = 0; k < n * n; ++k) h[k] = h[k] + alpha * ss[k] - beta * hh[k] + fae * uu[k];
}

// One search: the state at the start of the current iteration, the point p (the caller's),
// the work vectors, and the result with the search's counts.
class DfpSearch {
 public:
  DfpSearch(std::vector<double>& p, const Objective& f, const Gradient& gradient,
            const DfpOptions& options, DfpObserver& observer)
      : p_(p),
        f_(f),
        gradient_(gradient),
        o_(options),
        observer_(observer),
        dir_(p.size()),
        s_(p.size()),
        y_(p.size()),
        hy_(p.size()) {}

  // From the restored state (its common part with p), or afresh at p: f and its gradient
  // there, H the identity.
  void start(const DfpState* resume) {
    const std::size_t n = p_.size();
    state_.gradient.assign(n, 0.0);
    state_.hessin.assign(n * n, 0.0);
    if (resume != nullptr) {
      state_.iteration = resume->iteration;
      state_.fp = resume->fp;
      // A restored vector may be longer or shorter than the caller's: the common part counts.
      std::copy_n(resume->p.begin(), std::min(n, resume->p.size()), p_.begin());
      std::copy_n(resume->gradient.begin(), std::min(n, resume->gradient.size()),
                  state_.gradient.begin());
      const std::size_t saved = resume->p.size();
      const std::size_t common = std::min(saved, n);
      if (resume->hessin.size() == saved * saved)
        for (std::size_t j = 0; j < common; ++j)
          for (std::size_t i = 0; i < common; ++i)
            state_.hessin[j * n + i] = resume->hessin[j * saved + i];
    } else {
      state_.iteration = 1;
      state_.fp = objective(p_);
      gradient_at(p_, state_.fp, state_.gradient);
      unit_matrixd(state_.hessin, static_cast<int>(n), static_cast<int>(n));
    }
    result_.iterations = state_.iteration - 1;
    const double norm_p = std::sqrt(dot(p_, p_));
    observer_.dfp_started(o_.stpmx, norm_p, n, o_.stpmx * std::max(norm_p, static_cast<double>(n)));
  }

  // One iteration: the line search along -H g, the convergence and stop-value tests, the
  // step and the update of H. An end when the search ends here.
  std::optional<DfpResult> iterate() {
    if (state_.iteration > o_.max_iterations)
      return end(DfpStatus::iteration_limit,
                 "more than " + std::to_string(o_.max_iterations) + " iterations");
    result_.iterations = state_.iteration;
    const DfpIterate here{state_.iteration, p_, state_.fp, state_.gradient, state_.hessin};
    if (observer_.dfp_iteration(here) == ObserverReply::stop)
      return end(DfpStatus::stopped_by_observer,
                 "stopped by the observer at iteration " + std::to_string(state_.iteration));
    matvec(state_.hessin, state_.gradient, dir_);
    for (double& di : dir_) di = -di;
    const Objective counted = [this](std::span<const double> b) { return objective(b); };
    LineSearchResult line = linmib(p_, state_.fp, dir_, counted, o_.line_search);
    result_.line_search = line.status;
    if (line.status != LineSearchStatus::minimum_found)
      return end(DfpStatus::line_search_failed, "the line search failed: " + line.message);
    const double fp = state_.fp, fret = line.fret;
    if (2.0 * std::fabs(fp - fret) <
        o_.relative_tolerance * (std::fabs(fp) + std::fabs(fret) + o_.eps))
      return end_at(std::move(line), DfpStatus::converged, "relative function convergence");
    if (fret < o_.dfpstop)
      return end_at(std::move(line), DfpStatus::below_stop_value,
                    "the objective fell below the stop value");
    const DfpUpdate u = step_to(std::move(line));
    result_.last_update = u;
    observer_.dfp_update(u);
    // The update keeps H positive definite only when the curvature s.y is clearly positive.
    if (!(u.fac > std::sqrt(o_.eps * u.sumdg * u.sumxi)))
      return end(DfpStatus::fac_nearly_zero,
                 "the curvature s.y of the last step is nearly zero: H cannot be updated");
    dfp_update(state_.hessin, s_, hy_, u.fac, u.fae);
    ++state_.iteration;
    return std::nullopt;
  }

 private:
  double objective(std::span<const double> b) {
    ++result_.evaluations;
    return f_(b);
  }
  void gradient_at(std::span<const double> b, double f0, std::span<double> g) {
    ++result_.gradients;
    gradient_(b, f0, g);
  }

  // The step s to the line search's point, the gradient there and its change y, Hy: the
  // update's quantities.
  DfpUpdate step_to(LineSearchResult line) {
    const std::size_t n = p_.size();
    for (std::size_t i = 0; i < n; ++i) s_[i] = line.pnew[i] - p_[i];
    state_.fp = line.fret;
    p_ = std::move(line.pnew);
    y_ = state_.gradient;
    gradient_at(p_, state_.fp, state_.gradient);
    for (std::size_t i = 0; i < n; ++i) y_[i] = state_.gradient[i] - y_[i];
    matvec(state_.hessin, y_, hy_);
    return {dot(y_, s_), dot(y_, hy_), dot(y_, y_), dot(s_, s_), o_.eps};
  }

  // The search ends at p, where the current iteration started.
  DfpResult end(DfpStatus status, std::string message) {
    result_.fret = state_.fp;
    result_.status = status;
    result_.message = std::move(message);
    return result_;
  }
  // The search ends at the line search's point.
  DfpResult end_at(LineSearchResult line, DfpStatus status, std::string message) {
    DfpResult r = end(status, std::move(message));
    r.fret = line.fret;
    p_ = std::move(line.pnew);
    return r;
  }

  std::vector<double>& p_;
  const Objective& f_;
  const Gradient& gradient_;
  const DfpOptions& o_;
  DfpObserver& observer_;
  DfpState state_;  // at the start of the current iteration (p_ is its point)
  std::vector<double> dir_, s_, y_, hy_;
  DfpResult result_;
};

}  // namespace

DfpResult dfpd(std::vector<double>& p, const Objective& f, const Gradient& gradient,
               const DfpOptions& options, DfpObserver& observer, const DfpState* resume) {
  if (std::string why = dfp_options_error(options, p.size()); !why.empty()) {
    DfpResult r;
    r.status = DfpStatus::invalid_options;
    r.message = std::move(why);
    return r;
  }
  DfpSearch search(p, f, gradient, options, observer);
  search.start(resume);
  for (;;)
    if (std::optional<DfpResult> end = search.iterate()) return *end;
}

}  // namespace norv
