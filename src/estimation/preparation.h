#pragma once
// What an estimation prepares before it optimises, as pure functions of the data: the
// standardised columns and the way back to the data's scale, the least-squares starting
// values, and the reporting rates of the underreporting correction.
#include <cstddef>
#include <span>
#include <vector>

#include "core/layout.h"

namespace norv {

// A standardised copy of x (nobs x nvar, column by column) with the mean and the standard
// deviation (divisor n) of each column. constant_column is the first column (1-based)
// whose values are all equal, 0 when there is none; the copy is then not usable.
struct StandardisedX {
  std::vector<double> x;
  std::vector<double> mean;
  std::vector<double> sd;
  int constant_column = 0;
};
StandardisedX standardise(std::span<const double> x, int nobs, int nvar);

// Converts a parameter vector estimated on standardised columns back to the data's scale:
// the coefficient of column j is divided by sd_j and the constant loses coefficient_j *
// mean_j.
void to_data_scale(std::span<double> b, const ParamLayout& l, std::span<const double> mean,
                   std::span<const double> sd);

// Starting values on the scale of x (nobs rows), npar long: the linear probability model
// of y - 0.5 on (ygroup, 1, x) divided by the normal density at the quantile of the share
// of ones; rho_x (and rho_e) 0.2, gamma half its coefficient. Elements the layout does not
// use stay 0. Not numbers when the regressors are linearly dependent.
std::vector<double> get_startb(const ParamLayout& l, std::size_t npar, std::span<const double> y,
                               std::span<const double> ygroup, std::span<const double> x);

// The underreporting correction's overall reporting rate: the own choices' sum over the
// friends' reported averages' sum.
double overall_reporting_rate(std::span<const double> y, std::span<const double> ygroup);

// The rates by group, groups given by the fixed-effect dummies (the first nfixed columns
// of x, on the data's scale): the fitted group mean of the own choices over that of the
// friends' reports, observation by observation.
struct GroupReportingRates {
  std::vector<double> self_means;  // least-squares coefficients of y on (1, dummies)
  std::vector<double> peer_means;  // the same of ygroup
  std::vector<double> rates;       // per observation
  int nonpositive = 0;  // the first observation (1-based) whose fitted peer mean is not positive
};
GroupReportingRates group_reporting_rates(std::span<const double> y, std::span<const double> ygroup,
                                          std::span<const double> x, int nobs, int nfixed);

}  // namespace norv
