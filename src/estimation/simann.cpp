#include "estimation/simann.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "numerics/rng.h"

namespace norv {

// A NaN passes both tests and comes back as NaN; the comparison with a random draw in trials is
// then false, so a trial whose objective is NaN is rejected.
double exprep(double r) {
  if (r > 174.0) return 3.69e75;
  if (r < -180.0) return 0.0;
  return std::exp(r);
}

namespace {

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
    case SaStatus::stopped_by_observer:
      return "stopped by the observer at the end of a stage";
    case SaStatus::invalid_options:
      break;
  }
  return "";
}

// The search maximises h = -f; this is its running state within a call, kept in the result
// it returns (the point, the best point, the temperature, the counts) and beside it.
class Annealing {
 public:
  Annealing(const Objective& f, const SaOptions& o, Rng& rng, SaObserver& obs, const SaStart& start)
      : f_(f), o_(o), rng_(rng), obs_(obs) {
    const std::size_t n = start.x.size();
    r_.x.assign(start.x.begin(), start.x.end());
    r_.xbest = r_.x;
    r_.t = start.t;
    nacp_.assign(n, 0);
    vm_.resize(n);
    for (std::size_t i = 0; i < n; ++i) vm_[i] = o.ub[i] - o.lb[i];
    stage_values_.assign(static_cast<std::size_t>(o.nhist), 1e20);
  }

  bool inside_box() const {
    for (std::size_t i = 0; i < r_.x.size(); ++i)
      if (r_.x[i] > o_.ub[i] || r_.x[i] < o_.lb[i]) return false;
    return true;
  }

  // A fresh search: the objective at the start.
  void begin() {
    h_ = -f_(r_.x);
    r_.nevals = 1;
    hbest_ = h_;
    stage_values_[0] = h_;
    obs_.sa_initial(r_.x, -h_);
  }

  // Where the interrupted search stood after its last cooling: at its best point (the start)
  // with its step lengths, stage values and counts.
  void go_on(const SaCourse& c) {
    h_ = hbest_ = c.hbest;
    if (c.vm.size() == vm_.size()) vm_ = c.vm;
    for (std::size_t i = 0; i < stage_values_.size() && i < c.stage_values.size(); ++i)
      stage_values_[i] = c.stage_values[i];
    r_.nevals = c.nevals;
    r_.naccepted = c.naccepted;
    r_.nout = c.nout;
  }

  // One temperature stage: nt rounds of ns trials along every coordinate, each followed by
  // the step-length adjustment. An end when the evaluation limit was reached or the observer
  // asked for a stop at the stage's end.
  std::optional<SaStatus> stage() {
    SaStageCounts c;
    for (int m = 0; m < o_.nt; ++m) {
      for (int j = 0; j < o_.ns; ++j)
        for (std::size_t k = 0; k < r_.x.size(); ++k)
          if (!trial(k, c)) {
            obs_.sa_evaluation_limit();
            return SaStatus::evaluation_limit;
          }
      adjust_step_lengths();
    }
    const ObserverReply reply = obs_.sa_stage_end(r_.t, r_.xbest, vm_, -hbest_, c);
    ++r_.stages;
    stage_values_[0] = h_;
    if (reply == ObserverReply::stop) return SaStatus::stopped_by_observer;
    return std::nullopt;
  }

  // The stopping rule: the last nhist stages ended within eps of each other and of the best
  // value (converged); or the best value is below the stop value. None: go on.
  std::optional<SaStatus> stop_here() {
    bool quit = hbest_ - h_ <= o_.eps;
    for (double remembered : stage_values_)
      if (std::fabs(h_ - remembered) > o_.eps) quit = false;
    if (quit) return SaStatus::converged;
    if (hbest_ > -o_.dfpstop) {
      obs_.sa_below_stop_value();
      return SaStatus::below_stop_value;
    }
    return std::nullopt;
  }

  // Cooling: the next stage starts from the best point at the lower temperature.
  void cool() {
    r_.t *= o_.rt;
    for (std::size_t i = stage_values_.size() - 1; i >= 1; --i)
      stage_values_[i] = stage_values_[i - 1];
    h_ = hbest_;
    r_.x = r_.xbest;
    obs_.sa_save_point(
        {r_.t, r_.xbest, SaCourse{hbest_, vm_, stage_values_, r_.nevals, r_.naccepted, r_.nout}});
  }

  // The result; with the best value when anything was evaluated, and the best point as the
  // end point when the search stopped by its rule.
  SaResult ended(SaStatus s) {
    if (s == SaStatus::converged || s == SaStatus::below_stop_value) r_.x = r_.xbest;
    if (r_.nevals > 0) r_.fbest = -hbest_;
    r_.status = s;
    r_.message = sa_message(s);
    return r_;
  }

 private:
  // A trial move along coordinate k, its out-of-bounds coordinates redrawn inside the box,
  // and the Metropolis criterion. False when the evaluation limit was reached (before the
  // criterion).
  bool trial(std::size_t k, SaStageCounts& c) {
    xp_ = r_.x;
    xp_[k] = r_.x[k] + (2.0 * runif0d(rng_) - 1.0) * vm_[k];
    for (std::size_t i = 0; i < xp_.size(); ++i) {
      if (xp_[i] < o_.lb[i] || xp_[i] > o_.ub[i]) {
        xp_[i] = o_.lb[i] + runif0d(rng_) * (o_.ub[i] - o_.lb[i]);
        ++c.out_of_bounds;
        ++r_.nout;
        obs_.sa_out_of_bounds(xp_, r_.x, -h_);
      }
    }
    const double hp = -f_(xp_);
    ++r_.nevals;
    obs_.sa_trial(xp_, r_.x, -hp, -h_);
    if (r_.nevals >= o_.maxevl) return false;
    if (hp >= h_) {
      obs_.sa_accepted();
      accept(k, hp);
      ++c.downhill;
      if (hp > hbest_) {
        obs_.sa_new_optimum();
        r_.xbest = xp_;
        hbest_ = hp;
        ++c.new_optima;
      }
    } else if (exprep((hp - h_) / r_.t) > runif0d(rng_)) {
      obs_.sa_uphill_accepted();
      accept(k, hp);
      ++c.uphill_accepted;
    } else {
      ++c.uphill_rejected;
      obs_.sa_uphill_rejected();
    }
    return true;
  }

  void accept(std::size_t k, double hp) {
    r_.x = xp_;
    h_ = hp;
    ++r_.naccepted;
    ++nacp_[k];
  }

  // Keep roughly half of the moves along each coordinate accepted.
  void adjust_step_lengths() {
    for (std::size_t i = 0; i < r_.x.size(); ++i) {
      const double ratio = static_cast<double>(nacp_[i]) / static_cast<double>(o_.ns);
      if (ratio > 0.6)
        vm_[i] *= 1.0 + o_.vmfactor[i] * (ratio - 0.6) / 0.4;
      else if (ratio < 0.4)
        vm_[i] /= 1.0 + o_.vmfactor[i] * (0.4 - ratio) / 0.4;
      if (vm_[i] > o_.ub[i] - o_.lb[i]) vm_[i] = o_.ub[i] - o_.lb[i];
    }
    obs_.sa_step_adjusted(vm_, r_.xbest, r_.x, hbest_);
    std::fill(nacp_.begin(), nacp_.end(), 0);
  }

  const Objective& f_;
  const SaOptions& o_;
  Rng& rng_;
  SaObserver& obs_;
  SaResult r_;
  double h_ = 0.0, hbest_ = 0.0;
  std::vector<double> vm_, xp_;
  std::vector<int> nacp_;  // accepted moves along each coordinate since the last adjustment
  std::vector<double> stage_values_;  // the last nhist stages' final values of h, latest first
};

}  // namespace

SaResult sa(const Objective& f, const SaStart& start, const SaOptions& options, Rng& rng,
            SaObserver& observer) {
  if (std::string why = sa_options_error(options, start.x.size()); !why.empty()) {
    SaResult r;
    r.status = SaStatus::invalid_options;
    r.x.assign(start.x.begin(), start.x.end());
    r.xbest = r.x;
    r.t = start.t;
    r.message = std::move(why);
    return r;
  }
  Annealing a(f, options, rng, observer, start);
  if (start.t <= 0.0) {
    observer.sa_temperature_not_positive();
    return a.ended(SaStatus::temperature_not_positive);
  }
  if (start.course != nullptr) {
    a.go_on(*start.course);
  } else {
    if (!a.inside_box()) {
      observer.sa_start_outside_box();
      return a.ended(SaStatus::start_outside_box);
    }
    a.begin();
  }
  for (;;) {
    if (const std::optional<SaStatus> end = a.stage()) return a.ended(*end);
    if (const std::optional<SaStatus> end = a.stop_here()) {
      observer.sa_converged();
      return a.ended(*end);
    }
    a.cool();
  }
}

}  // namespace norv
