#pragma once
// What each analysis prints to standard output: the table of an estimate (parameters by
// name, standard errors, z, 95% intervals; the log-likelihood, the sample, the simulator
// and the search's status), and the summary of a bounds search, a plot and an interval
// estimation.
#include <string>
#include <vector>

#include "run/state.h"

namespace norv {

// The table of the estimate in st (its report must be filled).
std::string estimate_summary(const RunState& st);

// The bounds search's ends: lower, and upper or above the search's top (4.0). A value that
// is not known in this execution (written before a resume) is empty.
struct BoundsSummary {
  std::optional<double> lower, upper;
  double lower_lo = 0.0, lower_hi = 0.0;  // the last bracket of each end
  double upper_lo = 0.0, upper_hi = 0.0;
  bool upper_above_top = false;
  bool upper_searched = false;
};
std::string bounds_summary(const BoundsSummary& b, double top);

// A number of the table file as a grid shows it: `digits` significant digits, or four
// decimals for digits < 0 (a log-likelihood); an empty value or a word stays as it is.
std::string grid_value(const std::string& value, int digits);

// A table of grid points (the plot: gamma, lower and upper bound; the interval
// estimation: its steps), from the rows of the table file this analysis wrote: a title,
// then the column names and the rows (a column without a name holds notes).
std::string grid_summary(const std::string& title, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows);

}  // namespace norv
