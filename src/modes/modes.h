#pragma once
#include <string>
#include <vector>

#include "core/plan.h"
#include "run/freeformat.h"
#include "run/state.h"

namespace norv {

// The point estimate's report: the results row, the step-boundary checkpoint (step 2), then
// the estimate in the log, so that a run killed after writing its row does not write it
// again when resumed (a resumed run that finds istep 2 does nothing). A row that cannot be
// written leaves the warning and the estimate in the log and stops the run.
void report_results(RunState& st);
// The point-estimate mode: estimate (with the likelihood-ratio test's and the simulation
// error's extra estimates when asked), report_results, then the summary.
void point_estimate(RunState& st);
// The analyses of the plan's modes bounds and bounds_lower, plot, interval.
void likelihood_bounds(RunState& st, const AnalysisPlan& plan);
void likelihood_plot(RunState& st, const AnalysisPlan& plan);
void interval_estimate(RunState& st, const AnalysisPlan& plan);

// The results-file row of one estimation: -fstar and the parameters. In the interval
// layout (rho_type I) every row has the columns loglik, rho_x, rho_e, gamma, constant,
// coefficients; the value a step does not estimate is written in its place.
std::vector<double> results_row(const Settings& s, const ModeState& mode, const BestPoint& best);

// A value of the bounds search: one record to the results file (opened by mode); when
// that cannot be opened, the warning and the value go to the log, and when the log cannot
// be opened either, to standard error.
// bound: "lower" or "upper", the table's say of it.
void write_bounds_value(const RunState& st, double value, OpenMode mode, const char* bound);

// The table's parameter columns (ParamLayout::column_names), the variables named by the data
// file's header line when it has one.
std::vector<std::string> column_names(const Settings& s, const SampleData& data);

// A summary on standard output, followed by an empty line.
void print_summary(const std::string& text);

}  // namespace norv
