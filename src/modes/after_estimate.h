#pragma once
// What a point estimate adds at the command line's request: the likelihood-ratio test of no
// peer effect (--lr-test gamma), and the draws' own noise in the standard errors
// (--simulation-error K).
#include "run/state.h"

namespace norv {

// Stops the run, before any estimation, when the options do not fit the analysis parm.dat
// sets up (a point estimate; gamma estimated for the test; GHK for the draws' noise).
void check_analysis_options(const Settings& s, const ModeState& mode, const AnalysisExtras& extras);

// --lr-test gamma, before the estimate itself: the estimate with gamma held at its limit
// 0.001, or the rest of it from a checkpoint saved during it. Leaves the run's mode, random
// stream and vector as they were before it, so that the estimate that follows is the one a
// run without the test makes, and st.extras.lr_test done with the restricted maximum; then saves a
// checkpoint between the two estimations.
void lr_test_restricted_estimate(RunState& st);

// After the estimate: the test's statistic and p-value in best.report.lr, from the restricted
// maximum in extras.lr_test; logged.
void lr_test_report(const Settings& settings, const AnalysisExtras& extras, BestPoint& best);

// --simulation-error K, after the estimate: K further draw sets (Halton shifts from the run's
// stream), on each the estimate re-estimated by Newton steps with its own Hessian held
// fixed; the spread of the K estimates is each parameter's draws standard error, and the
// total sqrt(se^2 + se_draws^2) is in st.best.report. Logged, one record per draw set.
void simulation_error(RunState& st);

}  // namespace norv
