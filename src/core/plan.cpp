/*
 * Turns the settings into a numbered sequence of steps and tells what each step estimates, selects
 * and writes. The constructor settles the mode once; the step count, the name and the step plans
 * all branch on it. A step's plan is built for its mode and then given its selection rule, and
 * layout combines it with the mode state to describe the parameter vector. A plan keeps no
 * progress of its own: the step number comes from the caller.
 */
#include "core/plan.h"

namespace norv {

namespace {

// The equilibrium rule decides first: rho is looked at only for low, high and random, so an
// interval rho under a bounds or plot rule does not start the interval analysis.
Mode mode_of(EquilibriumType rule, RhoType rho) {
  switch (rule) {
    case EquilibriumType::bounds:
      return Mode::bounds;
    case EquilibriumType::lower_bound:
      return Mode::bounds_lower;
    case EquilibriumType::plot:
      return Mode::plot;
    case EquilibriumType::low:
    case EquilibriumType::high:
    case EquilibriumType::random:
      break;
  }
  return rho == RhoType::interval ? Mode::interval : Mode::point;
}

// rho_e as the settings have it, outside the interval analysis (whose rho_type I is X
// everywhere else).
RhoAtStep rho_of(RhoType rho) {
  switch (rho) {
    case RhoType::estimated:
      return RhoAtStep::estimated;
    case RhoType::fixed:
      return RhoAtStep::held;
    case RhoType::rho_x:
    case RhoType::interval:
      break;
  }
  return RhoAtStep::rho_x;
}

// With n = 5 and last = 12, steps 2 to 6 bisect the lower end, 7 tries the top and 8 to 12 bisect
// the upper end; the rows of the two ends fall on 6 and 12. rho_e keeps its default here and
// step() replaces it.
StepPlan bounds_step(int istep, int n, int last) {
  if (istep == 1) return {StepKind::lower_bound_maximum, {}, {}, false, RowKind::none};
  if (istep <= n + 1)
    return {
        StepKind::lower_end, {}, {}, false, istep == n + 1 ? RowKind::lower_end : RowKind::none};
  if (istep == n + 2) return {StepKind::upper_end_top, {}, {}, false, RowKind::above_top};
  return {StepKind::upper_end, {}, {}, false, istep == last ? RowKind::upper_end : RowKind::none};
}

StepPlan interval_step(int istep) {
  if (istep == 1) return {StepKind::interval_rho_x, {}, RhoAtStep::rho_x, false, RowKind::interval};
  if (istep == 2)
    return {StepKind::interval_gamma_held, {}, RhoAtStep::estimated, true, RowKind::interval};
  return {StepKind::interval_rho_held, {}, RhoAtStep::held, false, RowKind::interval};
}

}  // namespace

AnalysisPlan::AnalysisPlan(const Settings& s, const ModeSizes& sizes)
    : mode_(mode_of(s.equilibrium_type, s.rho_type)),
      rule_(s.equilibrium_type),
      rho_type_(s.rho_type),
      nvar_(s.nvar),
      sizes_(sizes) {}

const char* AnalysisPlan::name() const {
  switch (mode_) {
    case Mode::bounds:
    case Mode::bounds_lower:
      return "bounds";
    case Mode::plot:
      return "plot";
    case Mode::interval:
      return "interval";
    case Mode::point:
      break;
  }
  return "point";
}

int AnalysisPlan::last_step() const {
  switch (mode_) {
    case Mode::bounds:
      // One maximum, one try at the top and two runs of bisections: 5 bisections give 12 steps.
      return 2 * sizes_.bisections + 2;
    case Mode::bounds_lower:
      return sizes_.bisections + 1;
    case Mode::plot:
      return 2 * sizes_.plot_points;
    case Mode::interval:
      return sizes_.interval_estimates;
    case Mode::point:
      break;
  }
  return 1;
}

StepPlan AnalysisPlan::step(int istep) const {
  const int last = last_step();
  // A finished state carries last_step() + 1 and must still yield a plan. Only the upper side is
  // clamped, so istep has to be at least 1.
  const int k = istep > last ? last : istep;
  StepPlan p;
  switch (mode_) {
    case Mode::bounds:
    case Mode::bounds_lower:
      p = bounds_step(k, sizes_.bisections, last);
      p.rho_e = rho_of(rho_type_);
      break;
    case Mode::plot:
      p.kind = k % 2 != 0 ? StepKind::plot_lower : StepKind::plot_upper;
      p.row = k % 2 != 0 ? RowKind::plot_lower : RowKind::plot_upper;
      p.rho_e = rho_of(rho_type_);
      break;
    case Mode::interval:
      p = interval_step(k);
      break;
    case Mode::point:
      p.kind = StepKind::estimate;
      p.row = RowKind::estimate;
      p.rho_e = rho_of(rho_type_);
      break;
  }
  p.rule = selection_rule(rule_, istep);
  return p;
}

ParamLayout AnalysisPlan::layout(const ModeState& m) const {
  const StepPlan p = step(m.istep);
  ParamLayout l;
  l.rho_e_estimated = p.rho_e == RhoAtStep::estimated;
  l.rho_e_is_rho_x = p.rho_e == RhoAtStep::rho_x;
  // Either hold is enough: step 2 of the interval analysis holds gamma even when fix_gamma is
  // false.
  l.gamma_estimated = !m.fix_gamma && !p.gamma_held;
  l.nvar = nvar_;
  return l;
}

Selection selection_rule(EquilibriumType rule, int istep) {
  switch (rule) {
    case EquilibriumType::low:
      return Selection::low;
    case EquilibriumType::high:
      return Selection::high;
    case EquilibriumType::random:
      return Selection::random;
    case EquilibriumType::plot:
      return istep % 2 != 0 ? Selection::lower_bound : Selection::upper_bound;
    case EquilibriumType::bounds:
    case EquilibriumType::lower_bound:
      break;
  }
  return istep == 1 ? Selection::lower_bound : Selection::upper_bound;
}

// Builds its plan with the default ModeSizes; a caller with other sizes has to ask its own plan.
ParamLayout param_layout(const Settings& s, const ModeState& m) {
  return AnalysisPlan(s).layout(m);
}

}  // namespace norv
