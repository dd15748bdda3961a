#pragma once
// The estimation driver: one maximum-likelihood estimate from the run's data, and the one
// bridge between the optimisers and the files. It prepares the data (underreporting
// correction, standardised columns, starting values), runs the annealer or the DFP
// searches on the likelihood, and turns what they report into the log's records and the
// checkpoints.
#include <span>

#include "model/loglik.h"
#include "run/state.h"

namespace norv {

// One estimate; leaves bstar and fstar on the data's scale.
void estimate(RunState& st);

// The underreporting correction: the sample's reporting rates, logged; turned off (in the
// mode state, the user told once) when the overall rate is above one.
void underreporting(const Settings& s, ModeState& mode, SampleData& data, Progress& progress);

// The likelihood's inputs as the run holds them, with x the columns the optimiser works on.
ModelOptions model_options(const Settings& s, const ModeState& mode, int threads);
Sample sample_of(const Settings& s, const SampleData& data, std::span<const double> x);
DrawSet draws_of(const Settings& s, std::span<const double> u);

}  // namespace norv
