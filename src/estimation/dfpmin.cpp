#include "estimation/dfpmin.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

namespace {

// Trial point p + t*xi and its objective value.
class LineFunction {
 public:
  LineFunction(std::span<const double> p, std::span<const double> xi, const Objective& f)
      : p_(p), xi_(xi), f_(f), trial_(p.size()) {}
  double operator()(double t) {
    build(t, trial_);
    return f_(trial_);
  }
  void build(double t, std::vector<double>& out) const {
    out.resize(p_.size());
    for (std::size_t i = 0; i < p_.size(); ++i) out[i] = p_[i] + t * xi_[i];
  }

 private:
  std::span<const double> p_;
  std::span<const double> xi_;
  const Objective& f_;
  std::vector<double> trial_;
};

constexpr double kRhoLo = -0.5;
constexpr double kRhoHi = 0.9;
constexpr double kFirstStep = 0.01;
constexpr double kStepIncrement = 1.0;
constexpr int kFlatLimit = 9;
constexpr double kFirstExpansion = 5.0;
constexpr int kExpansionLimit = 100;
constexpr double kRelTol = 1e-5;
constexpr double kAbsTol = 1e-10;
constexpr double kGolden = 0.381966;
constexpr int kBrentLimit = 100;

bool log_group(const RunState& st, const std::vector<Record>& records) {
  return append_log(st.g.logfile, records);
}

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

std::vector<double> outerprodd(std::span<const double> a, std::span<const double> b) {
  std::vector<double> m(a.size() * b.size());
  for (std::size_t j = 0; j < b.size(); ++j)
    for (std::size_t i = 0; i < a.size(); ++i) m[j * a.size() + i] = a[i] * b[j];
  return m;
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

void linmib(std::span<const double> p, double fp, std::span<const double> xi,
            std::vector<double>& pnew, double& fret, const Objective& f) {
  LineFunction line(p, xi, f);
  double a = 0.0, b = 0.0, x = 0.0, w = 0.0, v = 0.0;
  double fx = fp, fw = fp, fv = fp;
  bool bracketed = false;

  // First guess: the multipliers at which rho_x reaches the ends of its window. Used only
  // when the window holds the current point (t_lo < 0 < t_hi); a zero first component of
  // the direction gives no window at all.
  if (xi[0] != 0.0) {
    double t_lo = 0.0, t_hi = 0.0;
    if (xi[0] > 0.0) {
      t_lo = (kRhoLo - p[0]) / xi[0];
      t_hi = (kRhoHi - p[0]) / xi[0];
    } else {
      t_lo = (kRhoHi - p[0]) / xi[0];
      t_hi = (kRhoLo - p[0]) / xi[0];
    }
    if (t_lo < 0.0 && 0.0 < t_hi) {
      const double f_lo = line(t_lo);
      const double f_hi = line(t_hi);
      if (f_lo > fp && f_hi > fp) {
        a = t_lo;
        b = t_hi;
        bracketed = true;
      }
    }
  }

  if (!bracketed) {
    // Search from zero for a change of the function.
    double t = kFirstStep;
    double ft = line(t);
    int evaluations = 1;
    while (ft == fp) {
      if (evaluations == kFlatLimit) fatal_stop("Error in linmib: function is too flat ");
      t += kStepIncrement;
      ft = line(t);
      ++evaluations;
    }
    double t1 = 0.0, t2 = 0.0, f2 = fp;
    if (ft >= fp) {
      t1 = t;
      t2 = 0.0;
      f2 = fp;
    } else {
      t1 = 0.0;
      t2 = t;
      f2 = ft;
    }
    double step = kFirstExpansion * (t2 - t1);
    double t3 = t2 + step;
    double f3 = line(t3);
    for (int k = 0; k < kExpansionLimit && !(f3 > f2); ++k) {
      step *= 2.0;
      t3 = t2 + step;
      f3 = line(t3);
    }
    a = std::min(t1, t3);
    b = std::max(t1, t3);
    x = w = v = t2;
    fx = fw = fv = f2;
  }

  // Brent's method: parabolic interpolation with golden-section fallback.
  double d = 0.0, e = 0.0;
  for (int iter = 0; iter < kBrentLimit; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = kRelTol * std::fabs(x) + kAbsTol;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      line.build(x, pnew);
      fret = fx;
      return;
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
    const double fu = line(u);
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
  fatal_stop("Error in linmib: max number of iterations exceeded");
}

void dfpd(RunState& st, std::vector<double>& p, double& fret, const Objective& f,
          const Gradient& gradient) {
  constexpr int kMaxIterations = 200;
  constexpr double kTolerance = 1e-5;
  constexpr double kEps = 1e-10;
  constexpr double kStpmx = 5.0;

  const std::size_t n = p.size();
  const int ni = static_cast<int>(n);
  std::vector<double> g(n), h(n * n);
  double fp = 0.0;
  int iteration = 1;
  if (st.resume_from_checkpoint) {
    load_dfp_checkpoint(st, iteration, p, fp, g, h);
  } else {
    fp = f(p);
    gradient(p, fp, g);
    unit_matrixd(h, ni, ni);
  }

  const double norm_p = std::sqrt(dot(p, p));
  log_group(st,
            {Record().text("STPMX: ").real(kStpmx), Record().text("vabs(p): ").real(norm_p),
             Record().text("real(size(p),dp): ").real(static_cast<double>(n)),
             Record().text("stpmax: ").real(kStpmx * std::max(norm_p, static_cast<double>(n)))});

  std::vector<double> dir(n), pnew(n), s(n), dg(n), hdg(n), u(n);
  for (;;) {
    if (iteration > kMaxIterations) fatal_stop("Error: too many iterations in DFP algorithm");
    log_group(st, {Record().text("Iteration: ").integer(iteration),
                   Record().text("Current optimal b: ").reals(p),
                   Record().text("Current value of function: ").real(-fp),
                   Record().text("g: ").reals(g)});
    save_dfp_checkpoint(st, iteration, p, fp, g, h);

    matvec(h, g, dir);
    for (double& di : dir) di = -di;
    linmib(p, fp, dir, pnew, fret, f);

    if (2.0 * std::fabs(fp - fret) < kTolerance * (std::fabs(fp) + std::fabs(fret) + kEps)) {
      p = pnew;
      log_group(st, {Record().text("relative function convergence")});
      return;
    }
    if (fret < st.g.dfpstop) {
      p = pnew;
      log_group(st, {Record().text("fret < dfpstop")});
      return;
    }
    for (std::size_t i = 0; i < n; ++i) s[i] = pnew[i] - p[i];
    fp = fret;
    p = pnew;

    dg = g;
    gradient(p, fp, g);
    for (std::size_t i = 0; i < n; ++i) dg[i] = g[i] - dg[i];
    matvec(h, dg, hdg);

    const double fac = dot(dg, s);
    const double fae = dot(dg, hdg);
    const double sumdg = dot(dg, dg);
    const double sumxi = dot(s, s);
    log_group(st,
              {Record().text("STPMX: ").real(sumdg).real(sumxi).real(kEps).real(fac).real(fae)});

    if (fac > std::sqrt(kEps * sumdg * sumxi)) {
      const double alpha = 1.0 / fac;
      const double beta = 1.0 / fae;
      for (std::size_t i = 0; i < n; ++i) u[i] = alpha * s[i] - beta * hdg[i];
      const std::vector<double> ss = outerprodd(s, s);
      const std::vector<double> hh = outerprodd(hdg, hdg);
      const std::vector<double> uu = outerprodd(u, u);
      // Summed term by term in the order of the formula: H + a ss - b HyHy + fae uu.
      for (std::size_t k = 0; k < n * n; ++k)
        h[k] = h[k] + alpha * ss[k] - beta * hh[k] + fae * uu[k];
      ++iteration;
      continue;
    }
    log_group(st, {Record()
                       .text("fac nearly zero, fac= ")
                       .real(fac)
                       .text(" EPS=")
                       .real(kEps)
                       .text("sumdg=")
                       .real(sumdg)
                       .text("sumxi=")
                       .real(sumxi)});
    return;
  }
}

}  // namespace norv
