#include "model/loglik.h"

#include <algorithm>
#include <cmath>

#include "model/covariance.h"
#include "model/params.h"
#include "model/simulators.h"
#include "numerics/matrix.h"
#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

struct LikelihoodEvaluator::Impl {
  Impl(const RunState& s, std::span<const double> xx) : st(s), x(xx) {}
  const RunState& st;
  std::span<const double> x;
  OutcomeSimulator sim;
  std::vector<double> xbind, xbagg, L, record;
  long evaluations = 0;
};

LikelihoodEvaluator::LikelihoodEvaluator(const RunState& st, std::span<const double> x)
    : impl_(new Impl(st, x)) {}

LikelihoodEvaluator::~LikelihoodEvaluator() {
  delete impl_;
}

long LikelihoodEvaluator::evaluations() const {
  return impl_->evaluations;
}

double LikelihoodEvaluator::operator()(std::span<const double> b) {
  Impl& I = *impl_;
  const RunState& st = I.st;
  const NorvGlobal& g = st.g;
  ++I.evaluations;
  const int nobs = g.nobs, nvar = g.nvar, m = g.maxgroupsize, numagg = g.numagg;
  const std::size_t sn = static_cast<std::size_t>(nobs);

  // Decoding by the layout of the current settings and step.
  const ParamLayout layout = param_layout(g);
  double rx = b[0];
  std::size_t pos = 1;
  double re = 0.0;
  if (layout.rho_e_estimated)
    re = b[pos++];
  else
    re = layout.rho_e_is_rho_x ? b[0] : g.fixed_rho;
  double gm = layout.gamma_estimated ? b[pos] : g.fixed_gamma;
  const std::size_t p0 = static_cast<std::size_t>(layout.p0 - 1);  // 0-based constant

  // Indices, column by column (each observation's sum still runs over h in order).
  I.xbind.assign(sn, b[p0]);
  I.xbagg.assign(sn, 0.0);
  for (int h = 1; h <= nvar; ++h) {
    const double c = b[p0 + static_cast<std::size_t>(h)];
    const double* col = I.x.data() + static_cast<std::size_t>(h - 1) * sn;
    std::vector<double>& target = h <= numagg ? I.xbagg : I.xbind;
    for (std::size_t i = 0; i < sn; ++i) target[i] += col[i] * c;
  }

  double f = 0.0;
  check_constraints(f, rx, re, gm, I.xbind, I.xbagg, m);

  double xbmean = 0.0;
  for (double v : I.xbind) xbmean += v;
  xbmean /= nobs;
  double vx = 0.0;
  for (double v : I.xbind) vx += (v - xbmean) * (v - xbmean);
  vx /= nobs;

  const std::vector<double> W = makew(vx, rx, re, gm, m);
  const std::vector<double> U = chold(W, m);
  const std::size_t sm = static_cast<std::size_t>(m);
  I.L.assign(sm * sm, 0.0);
  for (std::size_t j = 0; j < sm; ++j)
    for (std::size_t i = 0; i < sm; ++i) I.L[j * sm + i] = U[i * sm + j];

  I.sim.set_draws(st.u, m, g.nsim);
  const bool use_ghk = g.simulator_type == 'G';
  const Selection rule = selection_rule(g.equilibrium_type, g.istep);
  auto prob = [&](int y, std::size_t i) {
    const int n = st.nfriends[i] + 1;
    const int k = st.ygint[i];
    return use_ghk ? I.sim.ghk(y, k, I.xbind[i], I.xbagg[i], xbmean, rx, gm, n, I.L, m)
                   : I.sim.hybrid(y, k, I.xbind[i], I.xbagg[i], xbmean, rx, gm, n, I.L, m, rule);
  };

  for (std::size_t i = 0; i < sn; ++i) {
    double p = prob(st.yint[i], i);
    if (g.correct_underreporting) {
      // A group's rate above 1 means no underreporting there; the log keeps the raw rates.
      const double r = std::min(st.reporting_rate[i], 1.0);
      p = ((r - 1.0) * st.y[i] + 1.0) * p;
      if (r != 1.0) p = p + (1.0 - r) * prob(st.yint[i] + 1, i);
      p = p > 1e-50 ? p : 1e-50;
    }
    f += std::log(p);  // in observation order, onto the penalty
  }

  I.record.assign(1, f);
  I.record.insert(I.record.end(), b.begin(), b.end());
  append_log_text(g.logfile, format_7f12_3(I.record));
  return -f;
}

double loglikelihood(const RunState& st, std::span<const double> b) {
  LikelihoodEvaluator ev(st, st.x);
  return ev(b);
}

}  // namespace norv
