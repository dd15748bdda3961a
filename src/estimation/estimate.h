#pragma once
#include <span>
#include <vector>

#include "run/state.h"

namespace norv {

// One maximum-likelihood estimate; leaves bstar and fstar on the data's scale.
void estimate(RunState& st);
// Starting values on the scale of x (the standardised copy the optimiser works on).
std::vector<double> get_startb(const RunState& st, std::span<const double> y,
                               std::span<const double> ygroup, std::span<const double> x);
void underreporting(RunState& st);

}  // namespace norv
