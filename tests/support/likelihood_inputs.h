#pragma once
// The likelihood's inputs for the model tests, held as a run holds them, and one
// evaluation on them.
#include <span>
#include <vector>

#include "core/layout.h"
#include "core/settings.h"
#include "model/loglik.h"

namespace norv_test {

struct LikelihoodRun {
  norv::Settings settings;
  norv::ModeState mode;
  std::vector<double> x, y, ygroup, reporting_rate, u;
  std::vector<int> nfriends, yint, ygint;

  norv::ModelOptions options() const {
    norv::ModelOptions o;
    o.layout = norv::param_layout(settings, mode);
    o.fixed_rho = mode.fixed_rho;
    o.fixed_gamma = mode.fixed_gamma;
    o.simulator_type = settings.simulator_type;
    o.rule = norv::selection_rule(settings.equilibrium_type, mode.istep);
    o.correct_underreporting = mode.correct_underreporting;
    return o;
  }
  norv::Sample sample() const {
    return {settings.nobs, settings.nvar, settings.numagg, x, y, reporting_rate, nfriends,
            yint,          ygint};
  }
  norv::DrawSet draws() const { return {u, settings.maxgroupsize, settings.nsim}; }
};

// One evaluation with a fresh evaluator.
inline double loglikelihood(const LikelihoodRun& r, std::span<const double> b) {
  const norv::Sample s = r.sample();
  const norv::DrawSet d = r.draws();
  norv::LikelihoodEvaluator ev(r.options(), s, d);
  return ev(b);
}

}  // namespace norv_test
