#pragma once
// check.dat and check.lock. The checkpoint is written to a temporary file, synced and
// renamed over check.dat, so check.dat is always a complete checkpoint.
#include <span>

#include "run/state.h"

namespace norv {

void save_sa_checkpoint(RunState& st, double t, std::span<const double> x);
void save_dfp_checkpoint(RunState& st, int iteration, std::span<const double> p, double fp,
                         std::span<const double> g, std::span<const double> hessin);
// Restores the run from check.dat (fatal stop with the corrupted message on any problem),
// writes the restart lines to the log and sets resume_from_checkpoint.
void load_checkpoint(RunState& st);
// Hand-over of the restored optimiser state; clears resume_from_checkpoint.
void load_sa_checkpoint(RunState& st, double& t, std::span<double> x);
void load_dfp_checkpoint(RunState& st, int& iteration, std::span<double> p, double& fp,
                         std::span<double> g, std::span<double> hessin);

}  // namespace norv
