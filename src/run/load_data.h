#pragma once
#include <string>
#include <vector>

#include "numerics/rng.h"
#include "run/parmfile.h"
#include "run/state.h"

namespace norv {

// Starts a run: resumes from check.dat (when may_resume: the first run of an execution),
// or reads parm.dat, the data, the draws.
void load_data(RunState& st, bool may_resume = true);

// The draws of a run that does not load them: the Halton points of nsim draws in
// maxgroupsize dimensions shifted by shift (a uniform of the run's stream), in the layout of
// RunState::u (maxgroupsize x nsim, column by column).
std::vector<double> shifted_halton_draws(int nsim, int maxgroupsize, double shift);

// Replaces the rows of dat (nobs x ncols, column by column) by a bootstrap resample,
// drawing the row numbers from rng (and writing them to files.bootfile) or, with
// files.load_draws, reading them from it.
void resample(Rng& rng, std::vector<double>& dat, int nobs, int ncols, const LoadSettings& files);

}  // namespace norv
