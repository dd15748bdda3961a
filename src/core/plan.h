#pragma once
// The analysis of a run: which one the settings choose, its steps, what each step estimates
// (the parameter layout, the selection rule) and what it writes. The one place that decides
// them: the run loop dispatches on the mode, the modes walk its steps, the checkpoint checks
// a step and a vector against it, the results' table and the summaries name the mode by it.
#include "core/layout.h"
#include "core/settings.h"

namespace norv {

// The analyses, first match wins: the likelihood-bounds search (equilibrium_type B, or M for
// its lower end only), the likelihood plot (P), the interval estimation (rho_type I), else
// one estimate.
enum class Mode { point, bounds, bounds_lower, plot, interval };

// The analyses' sizes: the program's, unless a caller (a test) asks for smaller ones.
struct ModeSizes {
  int bisections = 5;             // bisection steps of each end of the bounds search
  int plot_points = 10;           // grid points of gamma in the plot
  double plot_gamma_max = 4.0;    // the plot's largest gamma
  int interval_estimates = 12;    // estimations of the interval analysis
  double interval_rho_max = 0.9;  // the interval analysis' largest rho_e
};

// The top of the bounds search's upper end: a gamma there inside the set ends the search.
inline constexpr double kBoundsGammaTop = 4.0;

// The equilibrium selection of the likelihood at a step: a rule, or a likelihood bound.
enum class Selection { low, high, random, lower_bound, upper_bound };

// What a step of an analysis is.
enum class StepKind {
  estimate,             // the point estimate
  lower_bound_maximum,  // bounds step 1: the maximum of the lower bound, gamma estimated
  lower_end,            // bounds: bisection of the lower end, gamma held
  upper_end_top,        // bounds: gamma held at the top of the search
  upper_end,            // bounds: bisection of the upper end, gamma held
  plot_lower,           // plot: the lower bound at a grid point (odd steps)
  plot_upper,           // plot: the upper bound at the same point (even steps)
  interval_rho_x,       // interval step 1: rho_e equal to rho_x
  interval_gamma_held,  // interval step 2: rho_e estimated, gamma held near 0
  interval_rho_held,    // interval steps 3 on: rho_e held on the grid
};

// What rho_e is at a step.
enum class RhoAtStep {
  rho_x,      // the value of rho_x, b(1)
  estimated,  // an element of the vector
  held,       // fixed_rho of the mode state
};

// What a step writes to the results file (and its row in the table).
enum class RowKind {
  none,
  estimate,    // the log-likelihood and the vector as estimated
  interval,    // the log-likelihood and every column: rho_x, rho_e, gamma, constant, ...
  lower_end,   // the bounds search's lower end
  upper_end,   // its upper end
  above_top,   // the upper end is above the top of the search: written (and the search
               // ends) when the top is inside the set, nothing otherwise
  plot_lower,  // gamma and the lower bound's log-likelihood
  plot_upper,  // the upper bound's log-likelihood
};

struct StepPlan {
  StepKind kind = StepKind::estimate;
  Selection rule = Selection::low;
  RhoAtStep rho_e = RhoAtStep::rho_x;
  // Gamma held by the step itself (the interval analysis' step 2). The bounds search after
  // its first step and the plot hold gamma through ModeState::fix_gamma, which check.dat
  // keeps.
  bool gamma_held = false;
  RowKind row = RowKind::none;
};

class AnalysisPlan {
 public:
  explicit AnalysisPlan(const Settings& s, const ModeSizes& sizes = {});

  Mode mode() const { return mode_; }
  // "point", "bounds", "plot" or "interval": the table's mode of the analysis' rows (except
  // in a bootstrap series, whose rows are all "bootstrap").
  const char* name() const;
  // The analysis' steps are 1 to last_step(); once it is finished its istep is
  // finished_step(), and a checkpoint holding that has nothing left to do.
  int last_step() const;
  int finished_step() const { return last_step() + 1; }
  // Step istep (a step beyond the last is taken as the last).
  StepPlan step(int istep) const;
  // The parameter vector of the mode state's step.
  ParamLayout layout(const ModeState& m) const;
  const ModeSizes& sizes() const { return sizes_; }

 private:
  Mode mode_;
  EquilibriumType rule_;
  RhoType rho_type_;
  int nvar_;
  ModeSizes sizes_;
};

// The hybrid's selection under a rule at a step: L, H, R their rule; the bounds rules the
// lower bound at step 1 and the upper bound after it; the plot the lower bound at odd steps
// and the upper bound at even ones.
Selection selection_rule(EquilibriumType rule, int istep);

// The parameter layout of the settings' analysis at the mode state's step:
// AnalysisPlan(s).layout(m).
ParamLayout param_layout(const Settings& s, const ModeState& m);

}  // namespace norv
