#pragma once
// check.dat: the run's checkpoint. It is written to a temporary file, synced and renamed
// over check.dat, so check.dat is always a complete checkpoint; a trailer with a CRC-32C
// of the records makes a damaged one known.
#include <span>

#include "estimation/dfpmin.h"
#include "estimation/simann.h"
#include "run/state.h"

namespace norv {

// The annealer's state after a stage (t negated at a step boundary of a mode), with the rest
// of its state when given whole (a seeded run's resume goes on from it exactly).
void save_sa_checkpoint(RunState& st, double t, std::span<const double> x);
void save_sa_checkpoint(RunState& st, const SaState& s);
// DFP's state at the start of an iteration (iteration 0 at a step boundary of a mode).
void save_dfp_checkpoint(RunState& st, const DfpIterate& x);
// Restores the run from check.dat (fatal stop with the corrupted message on any problem):
// the settings and the mode state, the data and draws, the best point, and the optimiser's
// state in restored_dfp or restored_sa; writes the restart lines to the log and sets
// resume_from_checkpoint.
void load_checkpoint(RunState& st);

}  // namespace norv
