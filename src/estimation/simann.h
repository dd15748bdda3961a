#pragma once
// Simulated annealing over a box (Corana et al.'s algorithm with Goffe's stopping rule):
// minimises an objective, reporting through an observer; knows nothing of files.
#include <span>
#include <string>
#include <vector>

#include "core/objective.h"
#include "numerics/rng.h"

namespace norv {

// The annealer's state after a temperature stage: the next stage's temperature and the
// best point so far, from which a resumed annealing starts again; and what else decides
// the search's course from there (the best value, the step lengths, the stages' last
// values, the counts), with which it goes on exactly as if it had not been interrupted.
struct SaState {
  double t = 0.0;
  std::vector<double> xbest;
  double hbest = 0.0;         // the best value of -f
  std::vector<double> vm;     // step lengths
  std::vector<double> fstar;  // the last stages' final values of -f, latest first
  int nevals = 0, naccepted = 0, nout = 0;
};

struct SaOptions {
  double rt = 0.5;      // temperature reduction factor, in (0, 1)
  double eps = 0.01;    // stopping tolerance on the objective, > 0
  int ns = 10;          // trials per coordinate before the step lengths are adjusted, >= 1
  int nt = 10;          // step-length adjustments per temperature, >= 1
  int nhist = 4;        // stages whose final values must agree within eps
  int maxevl = 100000;  // evaluation limit
  std::span<const double> lb, ub;    // the box
  std::span<const double> vmfactor;  // step-length adjustment factor per coordinate
  double dfpstop = -1e50;            // stop as soon as the best objective is below this
  // Advance the random stream by the clock's second of the day before starting (setseed).
  bool reseed = true;
};

// How an annealing ended (the system's ier in brackets).
enum class SaStatus {
  converged,                 // the stopping rule was met (ier 0)
  below_stop_value,          // the best objective fell below SaOptions::dfpstop (ier 0)
  evaluation_limit,          // maxevl evaluations made (ier 1)
  start_outside_box,         // x was not within [lb, ub]: nothing done (ier 2)
  temperature_not_positive,  // t <= 0: nothing done (ier 3)
};

struct SaResult {
  SaStatus status = SaStatus::converged;
  int stages = 0;  // temperature stages ended in this call
  int naccepted = 0;
  int nevals = 0;  // of the objective, counting those before a resume
  int nout = 0;
  std::string message;  // how it ended, in words
};

// The moves of one temperature stage.
struct SaStageCounts {
  int nup = 0;    // downhill moves of f (the search maximises -f: "up")
  int ndown = 0;  // uphill moves of f accepted
  int nrej = 0;   // uphill moves rejected
  int nout = 0;   // trial points that fell outside the box
  int nnew = 0;   // new optima found
};

// What the annealer reports. Objective values are those of f (minimised) unless named h.
class SaObserver {
 public:
  virtual ~SaObserver() = default;
  virtual void sa_temperature_not_positive() {}
  virtual void sa_start_outside_box() {}
  virtual void sa_initial(std::span<const double> /*x*/, double /*f*/) {}
  virtual void sa_out_of_bounds(std::span<const double> /*xp*/, std::span<const double> /*x*/,
                                double /*f*/) {}
  virtual void sa_trial(std::span<const double> /*xp*/, std::span<const double> /*x*/,
                        double /*fp*/, double /*f*/) {}
  virtual void sa_evaluation_limit() {}
  virtual void sa_accepted() {}
  virtual void sa_new_optimum() {}
  virtual void sa_uphill_accepted() {}
  virtual void sa_uphill_rejected() {}
  // After each step-length adjustment; hbest is the best -f.
  virtual void sa_step_adjusted(std::span<const double> /*vm*/, std::span<const double> /*xopt*/,
                                std::span<const double> /*x*/, double /*hbest*/) {}
  // At the end of every temperature stage.
  virtual void sa_stage_end(double /*t*/, std::span<const double> /*xopt*/,
                            std::span<const double> /*vm*/, double /*fbest*/,
                            const SaStageCounts& /*counts*/) {}
  virtual void sa_below_stop_value() {}
  virtual void sa_converged() {}
  // After each temperature reduction: the state to save, from which a resumed annealing
  // starts.
  virtual void sa_save_point(const SaState& /*state*/) {}
};

// Minimises f over the box from x at temperature t (both updated: t is the temperature
// reached, x the end point); xbest and fbest are the best point and value. With resume, the
// search goes on from that saved state (x, t and the stream as they were then) instead of
// starting: no reseeding, no first evaluation.
SaResult sa(std::vector<double>& x, double& t, std::vector<double>& xbest, double& fbest,
            const Objective& f, const SaOptions& options, Rng& rng, SaObserver& observer,
            const SaState* resume = nullptr);

// The acceptance function: exp(r), capped at 3.69e75 above 174 and 0 below -180.
double exprep(double r);

}  // namespace norv
