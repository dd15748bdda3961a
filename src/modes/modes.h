#pragma once
#include "run/state.h"

namespace norv {

void report_results(RunState& st);
void likelihood_bounds(RunState& st, int nsteps);
void likelihood_plot(RunState& st, double gammamax, int npoints);
void interval_estimate(RunState& st, double rhomax, int nestimates);

// Checkpoint at a step boundary of a multi-estimation mode: holds no optimiser state
// (DFP iteration 0; annealing temperature stored negated).
void save_step_checkpoint(RunState& st);

}  // namespace norv
