#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/plan.h"

namespace norv {

ModeState ModeState::fresh(const StepValues& first_step, const AnnealingTuning& tuning) {
  ModeState m;
  static_cast<StepValues&>(m) = first_step;
  m.temperature = tuning.t;
  return m;
}

namespace {

// The value among `all` whose letter is c.
template <class Option>
std::optional<Option> option_of(char c, std::initializer_list<Option> all) {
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

std::string settings_error(const Settings& s) {
  if (s.nvar < 1) return "Error in parm.dat: nvar < 1 not allowed";
  if (s.nobs < 1) return "Error in parm.dat: nobs < 1 not allowed";
  if (s.numagg < 0) return "Error in parm.dat: numagg < 0 not allowed";
  if (s.numagg >= s.nvar) return "Error in parm.dat: numagg >= nvar not allowed";
  if (s.nsim < 1) return "Error in parm.dat: nsim < 1 not allowed";
  if (s.fixedeffects > s.numagg) return "Error in parm.dat: fixedeffects>numagg not allowed";
  // A negative count would size the fixed-effects arrays negatively.
  if (s.fixedeffects < 0) return "Error in parm.dat: fixedeffects < 0 not allowed";
  return "";
}

TuningProblem tuning_problem(const AnnealingTuning& t) {
  // Values outside their range would end the annealing at once with the starting values as
  // the estimate (no stages, no steps), save a temperature of 0 from which no resumed run
  // can go on, or run to the evaluation limit (a tolerance below 0).
  if (t.ns < 1) return {"ns", "must be at least 1"};
  if (t.nt < 1) return {"nt", "must be at least 1"};
  if (!(t.t > 0.0)) return {"t", "must be positive"};
  if (!(t.rt > 0.0 && t.rt < 1.0)) return {"rt", "must be greater than 0 and less than 1"};
  if (!(t.eps > 0.0)) return {"eps", "must be positive"};
  return {};
}

bool plausible(const Settings& s, const ModeState& m) {
  const bool finite = std::isfinite(m.fixed_rho) && std::isfinite(m.fixed_gamma) &&
                      std::isfinite(m.dfpstop) && std::isfinite(m.gammahat) &&
                      std::isfinite(m.gamma_lo) && std::isfinite(m.gamma_hi);
  const bool sizes = s.nobs >= 1 && s.nvar >= 1 && s.nsim >= 1 && s.maxgroupsize >= 1 &&
                     s.maxgroupsize <= kMaxGroupSize && s.numagg >= 0 && s.numagg < s.nvar &&
                     s.fixedeffects >= 0 && s.fixedeffects <= s.numagg;
  return finite && sizes && (s.search_method == SearchMethod::annealing) == (s.nrestarts < 1) &&
         m.istart >= 1 && m.istart <= std::max(1, s.nrestarts) && m.istep >= 1 &&
         m.istep <= AnalysisPlan(s).finished_step();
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
  return name.size() >= 12 ? name : pad_text(name, 12);
}

}  // namespace norv
