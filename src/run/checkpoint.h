#pragma once
// check.dat: the run's checkpoint. It is written to a temporary file, synced and renamed
// over check.dat, so check.dat is always a complete checkpoint; a trailer with a CRC-32C
// of the records makes a damaged one known.
#include <span>

#include "estimation/dfpmin.h"
#include "estimation/simann.h"
#include "run/state.h"

namespace norv {

// Inside a search (Resume::inside_search): the annealer's state after a stage (t > 0), with
// the rest of its state when given whole (a seeded run's resume goes on from it exactly);
// DFP's state at the start of an iteration (1 on).
void save_sa_checkpoint(RunState& st, double t, std::span<const double> x);
void save_sa_checkpoint(RunState& st, const SaState& s);
void save_dfp_checkpoint(RunState& st, const DfpIterate& x);
// Between two estimations of the analysis (Resume::between_steps), the mode state moved on
// to its next step: bstar and fstar, and the temperature the next annealing starts from.
void save_step_checkpoint(RunState& st);
// In the Newton steps after the searches (Resume::inside_polish): bstar and fstar are the
// point the polish's step `step` starts from, st.extras.polish its progress.
void save_polish_checkpoint(RunState& st, int step);
// Restores the run from check.dat (fatal stop with the corrupted message on any problem):
// the settings and the mode state, the data and draws, the best point, and in st.resume what
// the checkpoint holds (see resume_point); writes the restart lines to the log.
void load_checkpoint(RunState& st);

}  // namespace norv
