#pragma once
// What the user asked for (Settings from parm.dat, AnnealingTuning from parmsa.dat) and
// what a run's analysis is doing (ModeState, with the values of its step, StepValues, which
// parm.dat gives for a fresh run's first step). check.dat keeps the settings and the mode
// state side by side in its first record (the user's first-step values are not kept: a
// resumed run knows only its step's); the annealing temperature of ModeState goes with the
// optimiser's state.
//
// Each field says what it means, its default and its legal range; the validators below
// check a record against them and give the program's messages.
#include <optional>
#include <string>
#include <vector>

namespace norv {

// ---- the options of parm.dat ----

// Each option is decoded once from its letter (parm.dat, check.dat); the letter is also what
// the log's echo, check.dat and the results' table write. Every other part of the program
// asks the value, never the letter.

// Equilibrium selection rule.
enum class EquilibriumType : char {
  low = 'L',          // always the low-activity equilibrium
  high = 'H',         // always the high-activity equilibrium
  random = 'R',       // an equilibrium chosen at random
  bounds = 'B',       // the likelihood-bounds search for gamma, both ends
  lower_bound = 'M',  // the likelihood-bounds search, the lower end only
  plot = 'P',         // both likelihood bounds over a grid of gamma
};
// rho_e, the within-group correlation of the errors.
enum class RhoType : char {
  rho_x = 'X',      // equal to rho_x
  estimated = 'E',  // estimated
  fixed = 'F',      // fixed at fixed_rho
  interval = 'I',   // varied by the interval estimation
};
// Optimiser.
enum class SearchMethod : char {
  annealing = 'S',  // simulated annealing
  dfp = 'D',        // DFP searches
};
// Outcome-probability simulator.
enum class SimulatorType : char {
  ghk = 'G',     // GHK over the region table (low-activity rule only)
  hybrid = 'H',  // the GHK/CFS hybrid
};

constexpr char letter(EquilibriumType v) {
  return static_cast<char>(v);
}
constexpr char letter(RhoType v) {
  return static_cast<char>(v);
}
constexpr char letter(SearchMethod v) {
  return static_cast<char>(v);
}
constexpr char letter(SimulatorType v) {
  return static_cast<char>(v);
}
// The value an (upper-case) letter names; none for a letter that names none.
std::optional<EquilibriumType> equilibrium_type_of(char c);
std::optional<RhoType> rho_type_of(char c);
std::optional<SearchMethod> search_method_of(char c);
std::optional<SimulatorType> simulator_type_of(char c);

inline constexpr int kMaxGroupSize = 11;  // members of a group, friends included

// The settings of parm.dat, after the corrections its reading makes (names blank-padded to
// 12 characters, letters upper-cased, the simulator switched to the hybrid for rules GHK
// cannot do, and so on).
struct Settings {
  // Largest group size (members, friends included), 1 to 11. Given in parm.dat, or found
  // from the data's friends column when parm.dat gives a value below 1.
  int maxgroupsize = 0;
  // Number of explanatory variables, at least 1.
  int nvar = 0;
  // Number of observations read from the data file, at least 1.
  int nobs = 0;
  // How many of the explanatory variables (the first ones) are aggregate, group-level
  // variables: 0 to nvar - 1.
  int numagg = 0;
  // Simulation draws per observation, at least 1.
  int nsim = 0;
  // Number of DFP searches (the first and its restarts); below 1 selects annealing.
  int nrestarts = 0;
  // Number of fixed effects: dummy columns among the aggregate variables, 0 to numagg.
  int fixedeffects = 0;
  // Estimate on bootstrap resamples (up to 1000 runs of one execution).
  bool bootstrap = false;
  // File names as written, blank-padded to at least 12 characters (a field of 12).
  std::string logfile = std::string(12, ' ');
  std::string resultfile = std::string(12, ' ');
  // Equilibrium selection rule (and with it the analysis, see core/plan.h). Default L.
  EquilibriumType equilibrium_type = EquilibriumType::low;
  // Optimiser: DFP when nrestarts >= 1, else simulated annealing.
  SearchMethod search_method = SearchMethod::dfp;
  // rho_e. Default X.
  RhoType rho_type = RhoType::rho_x;
  // Outcome-probability simulator: GHK (rule L only) or the hybrid.
  SimulatorType simulator_type = SimulatorType::ghk;
};

// parmsa.dat, the annealer's tuning. Every value outside its range stops the run; an
// unreadable one keeps the default.
struct AnnealingTuning {
  int ns = 10;        // trials per coordinate before the step lengths are adjusted; >= 1
  int nt = 10;        // step-length adjustments per temperature; >= 1
  double t = 2.0;     // starting temperature; > 0
  double rt = 0.5;    // factor of each temperature reduction; strictly between 0 and 1
  double eps = 0.01;  // tolerance of the stopping rule; > 0
};

// The values an estimation of the analysis holds at its step: parm.dat's for the first
// step of a fresh run (after the corrections its reading makes); a mode may hold gamma
// fixed (the bounds search after step 1, the plot), move rho_e (the interval analysis), or
// turn the underreporting correction off (a reporting rate above one).
struct StepValues {
  // Correct the likelihood for underreported own choices.
  bool correct_underreporting = false;
  // Hold gamma fixed at fixed_gamma (parm.dat: not with the bounds rules or rho_type I).
  bool fix_gamma = false;
  // rho_e when the step holds it (rho_type F: at most 0.99).
  double fixed_rho = 0.0;
  // gamma when the step holds it (parm.dat's fix_gamma: at least 0.001).
  double fixed_gamma = 0.0;
};

// What the run's analysis is doing: its step, the values of the step, and what earlier
// steps found.
struct ModeState : StepValues {
  int istep = 1;   // step of the analysis, 1 to its finished step (core/plan.h)
  int istart = 1;  // DFP search under way, 1 to max(1, nrestarts)
  // A search stops as soon as its objective is below this (the bounds search's lower
  // bound on the maximum); -1e50 otherwise.
  double dfpstop = -1e50;
  // The bounds search: gamma at the maximum of the lower bound, and the bracket of the
  // end being searched.
  double gammahat = 0.0;
  double gamma_lo = 0.0;
  double gamma_hi = 0.0;
  // Annealing: the temperature the next estimation starts from (it falls across the
  // estimations of a mode).
  double temperature = 2.0;

  // The state of a fresh run: its first step with the user's values.
  static ModeState fresh(const StepValues& first_step, const AnnealingTuning& tuning);
};

// ---- the name fields ----

// A file-name field without its trailing blanks, for opening the file.
std::string file_name(const std::string& field);
// A file name as a field: blank-padded to at least 12 characters, never cut (the
// checkpoint's fixed record keeps the first 12, its trailer the whole name).
std::string name_field(const std::string& name);
// Cuts or blank-pads a text to exactly n characters.
std::string pad_text(const std::string& text, std::size_t n);

// ---- validation: one validator per record ----

// The first field of a record outside its range: its name and the rule it breaks. The
// caller says where the value came from (parm.dat, parmsa.dat, check.dat) in its message.
struct Problem {
  const char* field = nullptr;  // nullptr when every field is valid
  const char* rule = "";        // "nvar < 1 not allowed", "must be at least 1", ...
  explicit operator bool() const { return field != nullptr; }
};

// Settings, in the order parm.dat's reading checks them: nvar, nobs, numagg, nsim and
// fixedeffects in their ranges (parm.dat's messages are "Error in parm.dat: " and the rule),
// then maxgroupsize in 1 .. kMaxGroupSize (below 1 allowed when the group size is not known
// yet: parm.dat's maxgroupsize below 1 leaves it to the data), then nrestarts agreeing with
// search_method (annealing for nrestarts below 1). The option letters are checked as they
// are decoded.
Problem settings_problem(const Settings& s, bool group_size_known = true);

// The mode state of a run with these settings, as a run can hold it (and check.dat keep it):
// istep within the analysis' steps (1 to the finished step), istart within the searches (1
// to max(1, nrestarts)), every real finite; then whether the analysis can make its step with
// these values, which step_problem says.
Problem mode_problem(const Settings& s, const ModeState& m);
// The step's values the analysis cannot make its step istep with: the bounds search's first
// step estimates gamma (its rule is parm.dat's "equilibrium_type B or M needs fix_gamma =
// F": the search reads the estimate). A run holding such a state stops at that step.
Problem step_problem(const Settings& s, const StepValues& v, int istep);

// The annealing tuning, in the order of parmsa.dat: ns, nt "must be at least 1"; t, eps
// "must be positive"; rt "must be greater than 0 and less than 1".
Problem tuning_problem(const AnnealingTuning& t);

}  // namespace norv
