#pragma once
#include <span>
#include <vector>

#include "model/params.h"
#include "run/state.h"

namespace norv {

// One maximum-likelihood estimate; leaves bstar and fstar on the data's scale.
void estimate(RunState& st);
// Starting values on the scale of x (the standardised copy the optimiser works on).
std::vector<double> get_startb(const RunState& st, std::span<const double> y,
                               std::span<const double> ygroup, std::span<const double> x);
void underreporting(RunState& st);

// A standardised copy of the run's x (nobs x nvar, column by column) with the mean and the
// standard deviation (divisor n) of each column. A column whose values are all equal stops
// the program with "Error: explanatory variable j has zero variance".
struct StandardisedX {
  std::vector<double> x;
  std::vector<double> mean;
  std::vector<double> sd;
};
StandardisedX standardise(const RunState& st);

// Converts a parameter vector estimated on standardised columns back to the data's scale:
// the coefficient of column j (at l.p0 + j) is divided by sd_j and the constant (at l.p0)
// loses coefficient_j * mean_j.
void to_data_scale(std::span<double> b, const ParamLayout& l, std::span<const double> mean,
                   std::span<const double> sd);

}  // namespace norv
