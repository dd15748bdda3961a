#include "model/loglik.h"

#include <algorithm>
#include <cmath>

#include "model/covariance.h"
#include "numerics/matrix.h"

namespace norv {

struct LikelihoodEvaluator::Impl {
  Impl(const ModelOptions& o, const Sample& s, const DrawSet& d) : opt(o), data(s), draws(d) {}
  ModelOptions opt;
  Sample data;
  DrawSet draws;
  OutcomeSimulator sim;
  std::vector<double> xbind, xbagg, L, terms;
  long evaluations = 0;
};

LikelihoodEvaluator::LikelihoodEvaluator(const ModelOptions& options, const Sample& sample,
                                         const DrawSet& draws)
    : impl_(new Impl(options, sample, draws)) {}

LikelihoodEvaluator::~LikelihoodEvaluator() {
  delete impl_;
}

long LikelihoodEvaluator::evaluations() const {
  return impl_->evaluations;
}

std::span<const double> LikelihoodEvaluator::observation_terms() const {
  return impl_->terms;
}

double LikelihoodEvaluator::operator()(std::span<const double> b) {
  Impl& I = *impl_;
  const Sample& d = I.data;
  const ModelOptions& o = I.opt;
  ++I.evaluations;
  const int nobs = d.nobs, nvar = d.nvar, m = I.draws.maxgroupsize, numagg = d.numagg;
  const std::size_t sn = static_cast<std::size_t>(nobs);

  // Decoding by the layout of the current settings and step.
  const ParamLayout& layout = o.layout;
  // Clamped onto their admissible ranges by the constraints below.
  double rx = b[0];
  double re =
      layout.rho_e_estimated ? b[layout.rho_e()] : (layout.rho_e_is_rho_x ? b[0] : o.fixed_rho);
  double gm = layout.gamma_estimated ? b[layout.gamma()] : o.fixed_gamma;
  const std::size_t p0 = layout.constant();

  // Indices, column by column (each observation's sum still runs over h in order).
  I.xbind.assign(sn, b[p0]);
  I.xbagg.assign(sn, 0.0);
  for (int h = 1; h <= nvar; ++h) {
    const double c = b[layout.coefficient(h)];
    const double* col = d.x.data() + static_cast<std::size_t>(h - 1) * sn;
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

  I.sim.set_draws(I.draws.u, m, I.draws.nsim);
  const bool use_ghk = o.simulator_type == 'G';
  auto prob = [&](int y, std::size_t i) {
    const int n = d.nfriends[i] + 1;
    const int k = d.ygint[i];
    return use_ghk ? I.sim.ghk(y, k, I.xbind[i], I.xbagg[i], xbmean, rx, gm, n, I.L, m)
                   : I.sim.hybrid(y, k, I.xbind[i], I.xbagg[i], xbmean, rx, gm, n, I.L, m, o.rule);
  };

  I.terms.resize(sn);
  for (std::size_t i = 0; i < sn; ++i) {
    double p = prob(d.yint[i], i);
    if (o.correct_underreporting) {
      // A group's rate above 1 means no underreporting there; the log keeps the raw rates.
      const double r = std::min(d.reporting_rate[i], 1.0);
      p = ((r - 1.0) * d.y[i] + 1.0) * p;
      if (r != 1.0) p = p + (1.0 - r) * prob(d.yint[i] + 1, i);
      p = p > 1e-50 ? p : 1e-50;
    }
    I.terms[i] = std::log(p);
    f += I.terms[i];  // in observation order, onto the penalty
  }
  return -f;
}

}  // namespace norv
