/*
 * Decodes option letters, checks the run's records and shapes its name fields. Each validator
 * tests in a fixed order and returns the first Problem it meets, or an empty one that converts to
 * false. The checks on the mode state build an AnalysisPlan, so the legal steps follow the
 * analysis the settings choose. Nothing here reads a file or reports an error: callers get a value
 * and decide.
 */
#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/plan.h"

namespace norv {

ModeState ModeState::fresh(const StepValues& first_step, const AnnealingTuning& tuning) {
  ModeState m;
  // Assigns only the StepValues part; istep, istart, dfpstop and the bracket keep the defaults of
  // a run that has found nothing yet.
  static_cast<StepValues&>(m) = first_step;
  m.temperature = tuning.t;
  return m;
}

namespace {

// The value among `all` whose letter is c.
template <class Option>
std::optional<Option> option_of(char c, std::initializer_list<Option> all) {
  // The match is exact, so a lower-case 'l' finds nothing.
  for (const Option v : all)
    if (letter(v) == c) return v;
  return std::nullopt;
}

}  // namespace

std::optional<EquilibriumType> equilibrium_type_of(char c) {
  using E = EquilibriumType;
  return option_of(c, {E::low, E::high, E::random, E::bounds, E::lower_bound, E::plot});
}
std::optional<RhoType> rho_type_of(char c) {
  using R = RhoType;
  return option_of(c, {R::rho_x, R::estimated, R::fixed, R::interval});
}
std::optional<SearchMethod> search_method_of(char c) {
  return option_of(c, {SearchMethod::annealing, SearchMethod::dfp});
}
std::optional<SimulatorType> simulator_type_of(char c) {
  return option_of(c, {SimulatorType::ghk, SimulatorType::hybrid});
}

Problem settings_problem(const Settings& s, bool group_size_known) {
  if (s.nvar < 1) return {"nvar", "nvar < 1 not allowed"};
  if (s.nobs < 1) return {"nobs", "nobs < 1 not allowed"};
  if (s.numagg < 0) return {"numagg", "numagg < 0 not allowed"};
  if (s.numagg >= s.nvar) return {"numagg", "numagg >= nvar not allowed"};
  if (s.nsim < 1) return {"nsim", "nsim < 1 not allowed"};
  if (s.fixedeffects > s.numagg) return {"fixedeffects", "fixedeffects>numagg not allowed"};
  // A negative count would size the fixed-effects arrays negatively.
  if (s.fixedeffects < 0) return {"fixedeffects", "fixedeffects < 0 not allowed"};
  if (s.maxgroupsize > kMaxGroupSize) return {"maxgroupsize", "maxgroupsize > 11, not allowed"};
  if (group_size_known && s.maxgroupsize < 1)
    return {"maxgroupsize", "maxgroupsize < 1 not allowed"};
  // The two sides must agree: annealing with nrestarts 0 passes (true, true), while DFP with 0
  // (false, true) and annealing with 3 (true, false) are refused.
  if ((s.search_method == SearchMethod::annealing) != (s.nrestarts < 1))
    return {"nrestarts", "nrestarts must be below 1 for annealing and at least 1 for DFP"};
  return {};
}

Problem mode_problem(const Settings& s, const ModeState& m) {
  const AnalysisPlan plan(s);
  // The finished step is legal too, so that a completed analysis can be held: for a point estimate
  // istep may be 1 or 2.
  if (m.istep < 1 || m.istep > plan.finished_step())
    return {"istep", "istep outside the steps of the analysis"};
  // Annealing has nrestarts below 1 but still counts as one search, hence the floor of 1.
  if (m.istart < 1 || m.istart > std::max(1, s.nrestarts))
    return {"istart", "istart outside the searches"};
  const std::pair<const char*, double> reals[] = {
      {"fixed_rho", m.fixed_rho},    {"fixed_gamma", m.fixed_gamma}, {"dfpstop", m.dfpstop},
      {"gammahat", m.gammahat},      {"gamma_lo", m.gamma_lo},       {"gamma_hi", m.gamma_hi},
      {"temperature", m.temperature}};
  for (const auto& [field, value] : reals)
    if (!std::isfinite(value)) return {field, "must be a finite number"};
  return {};
}

Problem step_problem(const Settings& s, const StepValues& v, int istep) {
  // fix_gamma is refused at this step only; later bounds steps hold gamma through it.
  if (AnalysisPlan(s).step(istep).kind == StepKind::lower_bound_maximum && v.fix_gamma)
    return {"fix_gamma", "equilibrium_type B or M needs fix_gamma = F"};
  return {};
}

Problem tuning_problem(const AnnealingTuning& t) {
  // Values outside their range would end the annealing at once with the starting values as
  // the estimate (no stages, no steps), save a temperature of 0 from which no resumed run
  // can go on, or run to the evaluation limit (a tolerance below 0).
  if (t.ns < 1) return {"ns", "must be at least 1"};
  if (t.nt < 1) return {"nt", "must be at least 1"};
  // Written as a negation so that NaN is refused too, since t > 0.0 is false for it; rt and eps
  // are tested the same way.
  if (!(t.t > 0.0)) return {"t", "must be positive"};
  if (!(t.rt > 0.0 && t.rt < 1.0)) return {"rt", "must be greater than 0 and less than 1"};
  if (!(t.eps > 0.0)) return {"eps", "must be positive"};
  return {};
}

std::string file_name(const std::string& field) {
  std::size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}

std::string pad_text(const std::string& text, std::size_t n) {
  std::string out = text.substr(0, n);
  out.resize(n, ' ');
  return out;
}

std::string name_field(const std::string& name) {
  // A longer name is returned whole, because pad_text would cut it to 12.
  return name.size() >= 12 ? name : pad_text(name, 12);
}

}  // namespace norv
