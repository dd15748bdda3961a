#pragma once
// The optimisers' options: every tolerance and limit of the line search (linmib), the DFP
// minimiser (dfpd), the annealer (sa) and the Newton steps after the searches, each with its
// meaning, default and legal range. The defaults are the values the program runs with; the
// driver sets only what belongs to the problem (the stop value, the line search's window,
// the annealer's box and tuning).
//
// Each record has a validator that names the first field outside its legal range and that
// range, as "DfpOptions.max_iterations is 0: it must be at least 1", and gives "" for a
// valid record. The optimisers check their options before they evaluate anything and end
// with an invalid_options status and that message otherwise.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace norv {

// The line search's first guess of a bracket: the multipliers t at which one coordinate of
// the trial point p + t xi reaches the ends of a window (the model's admissible range of that
// parameter, say). The guess is used when those multipliers hold t = 0 between them and the
// objective at both is above its value at p.
struct BracketWindow {
  std::size_t coordinate = 0;  // which coordinate; below the point's length
  double lower = 0.0;          // the window's ends: finite, lower < upper
  double upper = 0.0;
};

struct LineSearchOptions {
  // The first guess of the bracket; none: the search steps from zero at once.
  std::optional<BracketWindow> window;
  // The search from zero: the first trial step, and what is added to it while the objective
  // keeps its value at p; both > 0.
  double first_step = 0.01;
  double step_increment = 1.0;
  // Trial steps from zero, at most, that may all find the objective's value at p; then the
  // function is too flat to search. >= 1.
  int flat_limit = 9;
  // The expansion beyond the downhill point starts at this multiple of the first two
  // points' distance (> 0) and doubles at most expansion_limit times (>= 0); the bracket is
  // then the last interval, whether it holds a minimum or not.
  double first_expansion = 5.0;
  int expansion_limit = 100;
  // Brent's test: the bracket's midpoint within 2 tol - (b - a) / 2 of the best point x,
  // tol = relative_tolerance |x| + absolute_tolerance. relative_tolerance >= 0,
  // absolute_tolerance > 0 (so that tol is never 0).
  double relative_tolerance = 1e-5;
  double absolute_tolerance = 1e-10;
  // Brent's iterations at most; >= 1.
  int max_iterations = 100;
};

struct DfpOptions {
  // Stop as soon as the objective is below this (the bounds search's stop value); -1e50
  // never stops. Not a NaN.
  double dfpstop = -1e50;
  // Iterations at most; a search that needs more fails (iteration_limit). >= 1.
  int max_iterations = 200;
  // Relative function convergence: 2 |fp - fret| < relative_tolerance (|fp| + |fret| + eps)
  // for the values before and after a line search. > 0.
  double relative_tolerance = 1e-5;
  // The guard in the convergence test, and in the update's curvature test
  // s.y > sqrt(eps y.y s.s); >= 0.
  double eps = 1e-10;
  // The scale of the step bound stpmx max(|p|, n) that the search reports at its start (it
  // bounds nothing); finite, > 0.
  double stpmx = 5.0;
  LineSearchOptions line_search;
};

// The annealer's options (Corana et al.'s names). The box and the step-length factors are
// views of the caller's arrays, one element per coordinate of the point.
struct SaOptions {
  double rt = 0.5;      // temperature reduction factor: 0 < rt < 1
  double eps = 0.01;    // tolerance on the stages' final values: > 0
  int ns = 10;          // trials per coordinate before the step lengths are adjusted: >= 1
  int nt = 10;          // step-length adjustments per temperature: >= 1
  int nhist = 4;        // stages whose final values must agree within eps: >= 1
  int maxevl = 100000;  // evaluations at most, the first one included: >= 1
  // The box: finite, lb[i] < ub[i].
  std::span<const double> lb, ub;
  // The step-length adjustment factor of each coordinate: finite, >= 0.
  std::span<const double> vmfactor;
  // Stop as soon as the best objective is below this (the bounds search's stop value). Not a
  // NaN.
  double dfpstop = -1e50;
};

// The Newton steps after the searches (the polish) and their fixed-Hessian form.
struct PolishOptions {
  // The polish runs when the searches' end is predicted to be further than this from the
  // maximum (log-likelihood units); >= 0.
  double start_gain = 0.01;
  // It has converged when the predicted further gain is below this; > 0.
  double tolerance = 1e-4;
  // Newton steps at most (each with a fresh Hessian, 2p^2 + 1 evaluations, and a line
  // search); >= 0.
  int max_steps = 20;
  // Halvings of a Newton step before its line search gives up (2^-30 of a step); >= 0.
  int halvings = 30;
};

// The validators; n is the length of the point the optimiser works on.
std::string line_search_options_error(const LineSearchOptions& o, std::size_t n);
std::string dfp_options_error(const DfpOptions& o, std::size_t n);
std::string sa_options_error(const SaOptions& o, std::size_t n);
std::string polish_options_error(const PolishOptions& o);

}  // namespace norv
