#include "estimation/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "estimation/dfpmin.h"
#include "estimation/simann.h"
#include "model/gradient.h"
#include "model/loglik.h"
#include "model/params.h"
#include "numerics/normal.h"
#include "numerics/ols.h"
#include "numerics/rng.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

namespace {

std::size_t idx(int i) {
  return static_cast<std::size_t>(i);
}

// The parameter vector must hold the constant and one coefficient per column.
void check_length(const ParamLayout& l, int nvar, std::size_t npar) {
  if (idx(l.p0 + nvar) > npar)
    fatal_stop("Error: the parameter vector is too short for the settings (" +
               std::to_string(npar) + " elements)");
}

// A checkpoint written between two estimations of a multi-estimation mode carries no
// optimiser state: DFP iteration 0, or the annealing temperature stored negated.
bool checkpoint_without_optimiser_state(const RunState& st) {
  if (st.g.search_method == 'D') return st.dfp_itstart == 0;
  if (st.g.search_method == 'S') return st.dfp_fp < 0.0;
  return false;
}

void release_restored_state(RunState& st) {
  st.dfp_p.clear();
  st.dfp_g.clear();
  st.dfp_hessin.clear();
  st.resume_from_checkpoint = false;
}

}  // namespace

std::vector<double> get_startb(const RunState& st, std::span<const double> y,
                               std::span<const double> ygroup, std::span<const double> x) {
  const std::size_t n = y.size();
  const int k = static_cast<int>(n == 0 ? 0 : x.size() / n);
  const int ncol = k + 2;

  // Linear probability model of y - 0.5 on (ygroup, 1, x).
  std::vector<double> reg(n * idx(ncol));
  std::copy(ygroup.begin(), ygroup.begin() + static_cast<std::ptrdiff_t>(n), reg.begin());
  std::fill(reg.begin() + static_cast<std::ptrdiff_t>(n),
            reg.begin() + static_cast<std::ptrdiff_t>(2 * n), 1.0);
  std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n * idx(k)),
            reg.begin() + static_cast<std::ptrdiff_t>(2 * n));
  std::vector<double> dep(n);
  double ysum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    dep[i] = y[i] - 0.5;
    ysum += y[i];
  }
  const std::vector<double> c = olsd(reg, static_cast<int>(n), ncol, dep);

  // Probit scale: the normal density at the quantile of the share of ones.
  const double ybar = ysum / static_cast<double>(n);
  const double s = pdfnd0(cdfinvn0d(ybar));

  // Positions follow the layout the likelihood decodes: the ygroup coefficient just before
  // the constant, the constant at p0, column j at p0 + j. Any trailing element (the plot
  // mode keeps the full length with gamma held fixed) is unused and starts at 0.
  const ParamLayout l = param_layout(st.g);
  const std::size_t npar = st.bstar.size();
  check_length(l, k, npar);
  std::vector<double> start(npar, 0.0);
  for (int j = 1; j <= ncol; ++j) start[idx(l.p0 - 3 + j)] = c[idx(j - 1)] / s;
  start[0] = 0.2;
  if (l.rho_e_estimated) start[1] = 0.2;
  if (l.gamma_estimated) start[idx(l.p0 - 2)] *= 0.5;
  return start;
}

void underreporting(RunState& st) {
  if (!st.g.correct_underreporting) return;
  const std::string log = file_name(st.g.logfile);
  const int nobs = st.g.nobs;
  const int nf = st.g.fixedeffects;

  double ysum = 0.0, ygsum = 0.0;
  for (int i = 0; i < nobs; ++i) {
    ysum += st.y[idx(i)];
    ygsum += st.ygroup[idx(i)];
  }
  const double r = ysum / ygsum;
  if (!append_log(log, {Record().text("Underreporting correction:"),
                        Record().text("    Overall reporting rate: ").real(r)}))
    fatal_stop("Error: Unable to write to log file");
  if (r > 1.0) {
    st.g.correct_underreporting = false;
    append_log(log, {Record().text("underreporting correction turned off")});
    return;
  }

  // Group means of the self- and peer-reported choices, groups given by the fixed-effect
  // columns (the first nf columns of x, on the data's scale).
  const int ncol = nf + 1;
  std::vector<double> z(idx(nobs) * idx(ncol));
  std::fill(z.begin(), z.begin() + nobs, 1.0);
  std::copy(st.x.begin(), st.x.begin() + static_cast<std::ptrdiff_t>(idx(nobs) * idx(nf)),
            z.begin() + nobs);
  const std::vector<double> a = olsd(z, nobs, ncol, st.y);
  const std::vector<double> q = olsd(z, nobs, ncol, st.ygroup);
  append_log(log, {Record().text("    Self-reported avg. choice").reals(a),
                   Record().text("    Peer-reported avg. choice").reals(q)});

  st.reporting_rate.resize(idx(nobs));
  for (int i = 0; i < nobs; ++i) {
    double self = 0.0, peer = 0.0;
    for (int j = 0; j < ncol; ++j) {
      const double zij = z[idx(j) * idx(nobs) + idx(i)];
      self += zij * a[idx(j)];
      peer += zij * q[idx(j)];
    }
    // Fitted values are group means of fractions of at most ten friends, so a genuine
    // positive one is far above rounding noise.
    if (!(peer > 1e-12))
      fatal_stop_logged(log,
                        "Error in underreporting correction: the fitted peer-reported "
                        "average choice of observation " +
                            std::to_string(i + 1) + " is not positive");
    st.reporting_rate[idx(i)] = self / peer;
  }
  if (nf > 0)
    append_log(log, {Record().text("    Reporting rate by group:").reals(st.reporting_rate)});
}

StandardisedX standardise(const RunState& st) {
  const int nobs = st.g.nobs;
  const int nvar = st.g.nvar;
  // Test the values themselves: rounding can leave a tiny positive computed variance for
  // a constant column, and dividing by it would turn every result into noise.
  for (int j = 1; j <= nvar; ++j) {
    const double first = st.xat(1, j);
    bool constant = true;
    for (int i = 2; i <= nobs && constant; ++i) constant = st.xat(i, j) == first;
    if (constant)
      fatal_stop_logged(file_name(st.g.logfile),
                        "Error: explanatory variable " + std::to_string(j) + " has zero variance");
  }
  StandardisedX out;
  out.x.assign(st.x.begin(), st.x.begin() + static_cast<std::ptrdiff_t>(idx(nobs) * idx(nvar)));
  out.mean.resize(idx(nvar));
  out.sd.resize(idx(nvar));
  for (int j = 1; j <= nvar; ++j) {
    double sum = 0.0;
    for (int i = 1; i <= nobs; ++i) sum += st.xat(i, j);
    const double m = sum / nobs;
    double ss = 0.0;
    for (int i = 1; i <= nobs; ++i) ss += (st.xat(i, j) - m) * (st.xat(i, j) - m);
    const double sd = std::sqrt(ss / nobs);
    out.mean[idx(j - 1)] = m;
    out.sd[idx(j - 1)] = sd;
    for (int i = 1; i <= nobs; ++i) {
      double& e = out.x[idx(j - 1) * idx(nobs) + idx(i - 1)];
      e = (e - m) / sd;
    }
  }
  return out;
}

void to_data_scale(std::span<double> b, const ParamLayout& l, std::span<const double> mean,
                   std::span<const double> sd) {
  const std::size_t c0 = idx(l.p0 - 1);
  for (std::size_t j = 1; j <= mean.size(); ++j) {
    double& coef = b[c0 + j];
    coef /= sd[j - 1];
    b[c0] -= coef * mean[j - 1];
  }
}

void estimate(RunState& st) {
  const std::string log = file_name(st.g.logfile);
  // With the same own choice everywhere the likelihood has no maximum (the constant runs
  // off to infinity): the starting values would be of order 1e300 and the estimate not a
  // number. A small bootstrap resample can draw such a sample.
  if (!st.y.empty() &&
      std::all_of(st.y.begin(), st.y.end(), [&](double v) { return v == st.y[0]; }))
    fatal_stop_logged(log, std::string("Error: the own choice is ") + (st.y[0] == 0.0 ? "0" : "1") +
                               " for every observation; the model cannot be estimated");
  underreporting(st);

  // The optimisers work on a standardised copy of x; st.x stays as read, so a checkpoint
  // always holds the data on their own scale.
  const StandardisedX sx = standardise(st);
  const std::vector<double>& xs = sx.x;
  const int nvar = st.g.nvar;

  std::vector<double> start = get_startb(st, st.y, st.ygroup, xs);

  if (st.resume_from_checkpoint && checkpoint_without_optimiser_state(st)) {
    if (st.g.search_method == 'S') st.sa.t = -st.dfp_fp;
    release_restored_state(st);
    st.g.istart = 1;
  }
  if (!st.resume_from_checkpoint) {
    // Regressors without full rank (friends' choices all 0, say, or two identical columns)
    // make the least-squares starts not numbers; an optimiser started there would report
    // nonsense as the estimate.
    if (!std::all_of(start.begin(), start.end(), [](double v) { return std::isfinite(v); }))
      fatal_stop_logged(log,
                        "Error: the least-squares starting values are not numbers (the friends' "
                        "average and the explanatory variables are linearly dependent)");
    st.bstar = start;
    st.fstar = 1e50;
  }

  if (st.g.search_method != 'S' && st.g.search_method != 'D')
    fatal_stop_logged(log, "Error in ESTIMATE: search_method not defined");

  const ParamLayout l = param_layout(st.g);
  const std::size_t npar = st.bstar.size();
  check_length(l, nvar, npar);

  LikelihoodEvaluator evaluator(st, xs);
  const Objective f = [&evaluator](std::span<const double> b) { return evaluator(b); };

  if (st.g.search_method == 'S') {
    const double rho_lo = -1.0 / st.g.maxgroupsize;
    std::vector<double> lb(npar, -2.0), ub(npar, 2.0), vmfactor(npar, 2.0);
    lb[0] = rho_lo;
    ub[0] = 0.99;
    if (l.rho_e_estimated) {
      lb[1] = rho_lo;
      ub[1] = 0.99;
    }
    if (l.gamma_estimated) {
      lb[idx(l.p0 - 2)] = -0.1;
      ub[idx(l.p0 - 2)] = 4.0;
    }
    lb[idx(l.p0 - 1)] = -3.0;
    ub[idx(l.p0 - 1)] = 3.0;

    if (st.resume_from_checkpoint) load_sa_checkpoint(st, st.sa.t, start);
    // Least-squares starts can fall outside the fixed box (a rare outcome gives a constant
    // below -3); the annealer would refuse them, so move each onto the nearer bound.
    for (std::size_t i = 0; i < npar; ++i) start[i] = std::clamp(start[i], lb[i], ub[i]);

    SaResult res;
    sa(st, start, st.sa.rt, st.sa.eps, st.sa.ns, st.sa.nt, 4, 100000, lb, ub, vmfactor, 2, st.sa.t,
       st.bstar, st.fstar, res, f);
    if (res.ier == 3)
      fatal_stop_logged(log, "Error: the annealing temperature in parmsa.dat must be positive");
  } else {
    const Gradient grad = [&f](std::span<const double> b, double f0, std::span<double> g) {
      dloglikelihood(f, b, f0, g);
    };
    std::vector<double> b = start;
    std::vector<double> u(npar);
    for (int i = st.g.istart; i <= st.g.nrestarts; ++i) {
      st.g.istart = i;
      double fret = 0.0;
      dfpd(st, b, fret, f, grad);
      if (fret < st.fstar) {
        st.fstar = fret;
        st.bstar = b;
      }
      // The next search starts from a random rescaling of where this one ended.
      runif1d(st.rng, u);
      for (std::size_t k = 0; k < npar; ++k) b[k] = 2.0 * u[k] * b[k];
    }
  }

  to_data_scale(st.bstar, l, sx.mean, sx.sd);
  st.g.istart = 1;
}

}  // namespace norv
