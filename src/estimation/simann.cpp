#include "estimation/simann.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "numerics/rng.h"

namespace norv {

double exprep(double r) {
  if (r > 174.0) return 3.69e75;
  if (r < -180.0) return 0.0;
  return std::exp(r);
}

namespace {

// The search maximises h = -f; this is its running state within a call.
struct Annealing {
  Annealing(const Objective& f_, const SaOptions& o_, Rng& rng_, SaObserver& obs_,
            std::vector<double>& x_, std::vector<double>& xbest_)
      : f(f_), o(o_), rng(rng_), obs(obs_), x(x_), xbest(xbest_) {}
  const Objective& f;
  const SaOptions& o;
  Rng& rng;
  SaObserver& obs;
  std::vector<double>& x;
  std::vector<double>& xbest;
  double h = 0.0, hbest = 0.0;
  std::vector<double> vm, xp;
  std::vector<int> nacp;
  SaResult result;

  // ns trials along every coordinate; false when the evaluation limit was reached.
  bool trials(double t, SaStageCounts& c) {
    const std::size_t n = x.size();
    for (int j = 0; j < o.ns; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        xp = x;
        xp[k] = x[k] + (2.0 * runif0d(rng) - 1.0) * vm[k];
        for (std::size_t i = 0; i < n; ++i) {
          if (xp[i] < o.lb[i] || xp[i] > o.ub[i]) {
            xp[i] = o.lb[i] + runif0d(rng) * (o.ub[i] - o.lb[i]);
            ++c.nout;
            ++result.nout;
            obs.sa_out_of_bounds(xp, x, -h);
          }
        }
        const double hp = -f(xp);
        ++result.nevals;
        obs.sa_trial(xp, x, -hp, -h);
        if (result.nevals >= o.maxevl) return false;
        if (hp >= h) {
          obs.sa_accepted();
          accept(k, hp);
          ++c.nup;
          if (hp > hbest) {
            obs.sa_new_optimum();
            xbest = xp;
            hbest = hp;
            ++c.nnew;
          }
        } else {
          // The Metropolis criterion.
          const double p = exprep((hp - h) / t);
          if (p > runif0d(rng)) {
            obs.sa_uphill_accepted();
            accept(k, hp);
            ++c.ndown;
          } else {
            ++c.nrej;
            obs.sa_uphill_rejected();
          }
        }
      }
    }
    return true;
  }

  void accept(std::size_t k, double hp) {
    x = xp;
    h = hp;
    ++result.naccepted;
    ++nacp[k];
  }

  // Keep roughly half of the moves along each coordinate accepted.
  void adjust_step_lengths() {
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double ratio = static_cast<double>(nacp[i]) / static_cast<double>(o.ns);
      if (ratio > 0.6)
        vm[i] *= 1.0 + o.vmfactor[i] * (ratio - 0.6) / 0.4;
      else if (ratio < 0.4)
        vm[i] /= 1.0 + o.vmfactor[i] * (0.4 - ratio) / 0.4;
      if (vm[i] > o.ub[i] - o.lb[i]) vm[i] = o.ub[i] - o.lb[i];
    }
    obs.sa_step_adjusted(vm, xbest, x, hbest);
    std::fill(nacp.begin(), nacp.end(), 0);
  }
};

// The stopping rule: the last nhist stages ended within eps of each other and of the best
// value (converged); or the best value is below the stop value. None: go on.
std::optional<SaStatus> stop_here(const Annealing& a, std::span<const double> fstar,
                                  SaObserver& obs) {
  bool quit = a.hbest - a.h <= a.o.eps;
  for (double remembered : fstar)
    if (std::fabs(a.h - remembered) > a.o.eps) quit = false;
  if (quit) return SaStatus::converged;
  if (a.hbest > -a.o.dfpstop) {
    obs.sa_below_stop_value();
    return SaStatus::below_stop_value;
  }
  return std::nullopt;
}

std::string sa_message(SaStatus s) {
  switch (s) {
    case SaStatus::converged:
      return "the last stages ended within eps of each other and of the best value";
    case SaStatus::below_stop_value:
      return "the best objective fell below the stop value";
    case SaStatus::evaluation_limit:
      return "the evaluation limit was reached";
    case SaStatus::start_outside_box:
      return "the start is outside the box";
    case SaStatus::temperature_not_positive:
      return "the temperature is not positive";
  }
  return "";
}

SaResult ended(SaResult r, SaStatus s) {
  r.status = s;
  r.message = sa_message(s);
  return r;
}

}  // namespace

SaResult sa(std::vector<double>& x, double& t, std::vector<double>& xbest, double& fbest,
            const Objective& f, const SaOptions& options, Rng& rng, SaObserver& observer,
            const SaState* resume) {
  const std::size_t n = x.size();
  if (resume == nullptr && options.reseed) setseed(rng);
  if (resume == nullptr) xbest = x;
  Annealing a(f, options, rng, observer, x, xbest);
  a.nacp.assign(n, 0);
  a.vm.resize(n);
  for (std::size_t i = 0; i < n; ++i) a.vm[i] = options.ub[i] - options.lb[i];
  std::vector<double> fstar(static_cast<std::size_t>(options.nhist > 0 ? options.nhist : 1), 1e20);

  if (t <= 0.0) {
    observer.sa_temperature_not_positive();
    return ended(a.result, SaStatus::temperature_not_positive);
  }
  if (resume != nullptr) {
    // Where the interrupted search stood after its last cooling.
    xbest = resume->xbest;
    xbest.resize(n, 0.0);
    x = xbest;
    a.h = a.hbest = resume->hbest;
    if (resume->vm.size() == n) a.vm = resume->vm;
    for (std::size_t i = 0; i < fstar.size() && i < resume->fstar.size(); ++i)
      fstar[i] = resume->fstar[i];
    a.result.nevals = resume->nevals;
    a.result.naccepted = resume->naccepted;
    a.result.nout = resume->nout;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] > options.ub[i] || x[i] < options.lb[i]) {
        observer.sa_start_outside_box();
        return ended(a.result, SaStatus::start_outside_box);
      }
    }
    a.h = -f(x);
    a.result.nevals = 1;
    a.hbest = a.h;
    fstar[0] = a.h;
    observer.sa_initial(x, -a.h);
  }

  for (;;) {
    SaStageCounts counts;
    for (int m = 0; m < options.nt; ++m) {
      if (!a.trials(t, counts)) {
        observer.sa_evaluation_limit();
        fbest = -a.hbest;
        return ended(a.result, SaStatus::evaluation_limit);
      }
      a.adjust_step_lengths();
    }
    observer.sa_stage_end(t, xbest, a.vm, -a.hbest, counts);
    ++a.result.stages;
    fstar[0] = a.h;
    if (const std::optional<SaStatus> end = stop_here(a, fstar, observer)) {
      x = xbest;
      fbest = -a.hbest;
      observer.sa_converged();
      return ended(a.result, *end);
    }
    // Cooling: the next stage starts from the best point at the lower temperature.
    t *= options.rt;
    for (std::size_t i = fstar.size() - 1; i >= 1; --i) fstar[i] = fstar[i - 1];
    a.h = a.hbest;
    x = xbest;
    observer.sa_save_point(
        {t, xbest, a.hbest, a.vm, fstar, a.result.nevals, a.result.naccepted, a.result.nout});
  }
}

}  // namespace norv
