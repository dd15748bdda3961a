#include "run/driver.h"

#include "modes/modes.h"
#include "numerics/rng.h"
#include "run/load_data.h"
#include "run/timeutil.h"

namespace norv {

namespace {

constexpr int kMaxRuns = 1000;  // bootstrap replications of one execution

// One analysis, chosen by the settings just loaded; the first match wins.
void analyse(RunState& st) {
  if (st.g.equilibrium_type == 'B' || st.g.equilibrium_type == 'M') {
    likelihood_bounds(st, 5);
  } else if (st.g.equilibrium_type == 'P') {
    likelihood_plot(st, 4.0, 10);
  } else if (st.g.rho_type == 'I') {
    interval_estimate(st, 0.9, 12);
  } else {
    // estimate and report_results, finished by a checkpoint that says the row is written,
    // so that a run killed before its cleanup does not write the row again when resumed.
    point_estimate(st);
  }
}

}  // namespace

int run_program(RunState& st) {
  // Taken once: every run of a bootstrap series logs the execution's start.
  st.starttime = time_of_day_text();
  // Seeded once: the runs of a bootstrap series continue one random stream.
  setseed(st.rng);
  for (int run = 1; run <= kMaxRuns; ++run) {
    load_data(st);
    analyse(st);
    cleanup(st);
    if (!st.g.bootstrap) break;
  }
  return 0;
}

}  // namespace norv
