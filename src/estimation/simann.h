#pragma once
// Simulated annealing over a box (Corana et al.'s algorithm with Goffe's stopping rule):
// minimises an objective, reporting through an observer; knows nothing of files or of the
// clock. A pure function of its inputs: the objective, the start, the options and the
// uniform stream as the caller hands it over (the caller advances the stream by setseed
// before a fresh annealing where that is wanted).
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/objective.h"
#include "core/optimiser_options.h"
#include "numerics/rng.h"

namespace norv {

// What decides an annealing's course after a cooling besides its temperature and best
// point: with it a resumed annealing goes on exactly as if it had not been interrupted.
struct SaCourse {
  double hbest = 0.0;                // the best value of -f
  std::vector<double> vm;            // step lengths
  std::vector<double> stage_values;  // the last stages' final values of -f, latest first
  int nevals = 0, naccepted = 0, nout = 0;
};

// The annealer's state after a cooling: the next stage's temperature and the best point so
// far, from which a resumed annealing starts again (with fresh step lengths, history and
// counts); and, when known, the rest of its course.
struct SaState {
  double t = 0.0;
  std::vector<double> xbest;
  std::optional<SaCourse> course;
};

// Where an annealing starts: from x at temperature t; or, with a course, it goes on from a
// saved state: x its best point, t its temperature, the course the rest of it (no first
// evaluation, no box check).
struct SaStart {
  std::span<const double> x;
  double t = 0.0;
  const SaCourse* course = nullptr;
};

// How an annealing ended (the system's ier in brackets).
enum class SaStatus {
  converged,                 // the stopping rule was met (ier 0)
  below_stop_value,          // the best objective fell below SaOptions::dfpstop (ier 0)
  evaluation_limit,          // maxevl evaluations made (ier 1)
  start_outside_box,         // x was not within [lb, ub]: nothing done (ier 2)
  temperature_not_positive,  // t <= 0: nothing done (ier 3)
  stopped_by_observer,       // the observer asked for a stop at the end of a stage
  invalid_options,           // nothing done: the message names the option at fault
};

struct SaResult {
  SaStatus status = SaStatus::converged;
  std::vector<double> x;        // the end point: the best point, but the current one at the limit
  double t = 0.0;               // the temperature reached: that of the stage it ended in
  std::vector<double> xbest;    // the best point: the start when nothing was evaluated
  std::optional<double> fbest;  // f at xbest; none when nothing was evaluated
  int stages = 0;               // temperature stages ended in this call
  int naccepted = 0;
  int nevals = 0;  // of the objective, counting those before a resume
  int nout = 0;
  std::string message;  // how it ended, in words
};

// The moves of one temperature stage.
struct SaStageCounts {
  int downhill = 0;         // moves that lowered f or kept it (the search maximises -f: "up")
  int uphill_accepted = 0;  // moves that raised f, accepted
  int uphill_rejected = 0;  // moves that raised f, rejected
  int out_of_bounds = 0;    // trial points that fell outside the box
  int new_optima = 0;       // new best points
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
  // At the end of every temperature stage. Stop ends the search there, before its stopping
  // rule and its cooling.
  virtual ObserverReply sa_stage_end(double /*t*/, std::span<const double> /*xopt*/,
                                     std::span<const double> /*vm*/, double /*fbest*/,
                                     const SaStageCounts& /*counts*/) {
    return ObserverReply::proceed;
  }
  virtual void sa_below_stop_value() {}
  virtual void sa_converged() {}
  // After each temperature reduction: the state to save (with its course), from which a
  // resumed annealing starts.
  virtual void sa_save_point(const SaState& /*state*/) {}
};

// sa: minimises f over the options' box from the start, drawing from rng.
SaResult sa(const Objective& f, const SaStart& start, const SaOptions& options, Rng& rng,
            SaObserver& observer);

// exprep: the acceptance function, exp(r) capped at 3.69e75 above 174 and 0 below -180.
double exprep(double r);

}  // namespace norv
