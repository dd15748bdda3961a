/*
 * Holds the rules that settings and run state must meet. One function builds the starting
 * ModeState, two report the first broken rule of the settings or the annealing tuning, and
 * plausible gives a yes or no for settings and state together. Its upper limit for istep comes
 * from finished_step, so a change in an analysis's number of steps must be made there too.
 */
#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv {

ModeState ModeState::fresh(const Settings& s, const AnnealingTuning& tuning) {
  ModeState m;
  m.correct_underreporting = s.correct_underreporting;
  m.fix_gamma = s.fix_gamma;
  m.fixed_rho = s.fixed_rho;
  m.fixed_gamma = s.fixed_gamma;
  m.temperature = tuning.t;
  return m;
}

int finished_step(const Settings& s) {
  if (s.equilibrium_type == 'B') return 2 * kBoundsBisections + 3;
  if (s.equilibrium_type == 'M') return kBoundsBisections + 2;
  if (s.equilibrium_type == 'P') return 2 * kPlotPoints + 1;
  if (s.rho_type == 'I') return kIntervalEstimates + 1;
  return 2;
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
  // The negated comparison also refuses NaN, which "t <= 0" would let through.
  if (!(t.t > 0.0)) return {"t", "must be positive"};
  if (!(t.rt > 0.0 && t.rt < 1.0)) return {"rt", "must be greater than 0 and less than 1"};
  if (!(t.eps > 0.0)) return {"eps", "must be positive"};
  return {};
}

namespace {

// strchr also finds the terminating zero, so without the first test a '\0' letter would match
// every list.
bool letter_in(char c, const char* allowed) {
  return c != '\0' && std::strchr(allowed, c) != nullptr;
}

}  // namespace

bool plausible(const Settings& s, const ModeState& m) {
  const bool options = letter_in(s.equilibrium_type, "LHRBMP") &&
                       letter_in(s.search_method, "SD") && letter_in(s.rho_type, "XEFI") &&
                       letter_in(s.simulator_type, "GH");
  const bool finite = std::isfinite(m.fixed_rho) && std::isfinite(m.fixed_gamma) &&
                      std::isfinite(m.dfpstop) && std::isfinite(m.gammahat) &&
                      std::isfinite(m.gamma_lo) && std::isfinite(m.gamma_hi);
  const bool sizes = s.nobs >= 1 && s.nvar >= 1 && s.nsim >= 1 && s.maxgroupsize >= 1 &&
                     s.maxgroupsize <= kMaxGroupSize && s.numagg >= 0 && s.numagg < s.nvar &&
                     s.fixedeffects >= 0 && s.fixedeffects <= s.numagg;
  // Method S goes with nrestarts below 1, and D with at least 1. With nrestarts 0 the limit max(1,
  // 0) leaves 1 as the only istart; with 5 it may be 1 to 5.
  return options && finite && sizes && (s.search_method == 'S') == (s.nrestarts < 1) &&
         m.istart >= 1 && m.istart <= std::max(1, s.nrestarts) && m.istep >= 1 &&
         m.istep <= finished_step(s);
}

}  // namespace norv
