#pragma once
// Davidon-Fletcher-Powell quasi-Newton minimisation (dfpd) with its line search (linmib).
// Pure functions of the objective, its gradient and the options; they report through an
// observer and know nothing of files.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/objective.h"
#include "core/optimiser_options.h"

namespace norv {

// DFP's state at the start of an iteration: enough to go on from there.
struct DfpState {
  int iteration = 1;
  std::vector<double> p;         // the point
  double fp = 0.0;               // the objective there
  std::vector<double> gradient;  // the gradient there
  std::vector<double> hessin;    // the inverse-Hessian approximation, n x n by column
};

// The same, as views of the optimiser's own arrays (what an iteration reports).
struct DfpIterate {
  int iteration;
  std::span<const double> p;
  double fp;
  std::span<const double> gradient;
  std::span<const double> hessin;
};

// How a line search ended.
enum class LineSearchStatus {
  minimum_found,    // Brent's test was met: pnew is the minimum found along the line
  too_flat,         // the objective did not change over the trial steps from zero
  iteration_limit,  // Brent's iterations ran out before its test was met
  invalid_options,  // nothing done: the message names the option at fault
};

// What a line search found: the new point and its value (when the minimum was found), how it
// ended, and its work.
struct LineSearchResult {
  LineSearchStatus status = LineSearchStatus::minimum_found;
  std::vector<double> pnew;  // p + t xi at the minimum found (empty otherwise)
  double fret = 0.0;         // the objective at pnew
  int iterations = 0;        // of Brent's method
  int evaluations = 0;       // of the objective
  std::string message;       // how it ended, in words
};

// linmib: the line search from p along xi. Brackets the minimum of f(p + t xi) over the
// multiplier t (first from the options' window, when it gives a bracket), then refines the
// bracket by Brent's method; never evaluates f at p itself, whose value fp the caller knows.
LineSearchResult linmib(std::span<const double> p, double fp, std::span<const double> xi,
                        const Objective& f, const LineSearchOptions& options = {});

enum class DfpStatus {
  converged,            // relative function convergence
  below_stop_value,     // the objective fell below DfpOptions::dfpstop
  fac_nearly_zero,      // the curvature s.y of the last step was too small to update H
  iteration_limit,      // the iteration cap was passed without an end
  line_search_failed,   // a line search could not go on (DfpResult::line_search says why)
  stopped_by_observer,  // the observer asked for a stop at the start of an iteration
  invalid_options,      // nothing done: the message names the option at fault
};

// The quantities of an inverse-Hessian update: fac = s.y, fae = y.Hy, sumdg = y.y,
// sumxi = s.s for the step s and the gradient's change y; eps the tolerance of its test.
struct DfpUpdate {
  double fac = 0.0, fae = 0.0, sumdg = 0.0, sumxi = 0.0, eps = 0.0;
};

// How a search ended: its status and end point's value, its work, and the quantities of its
// last update (the reason for the end when fac is nearly zero).
struct DfpResult {
  DfpStatus status = DfpStatus::converged;
  double fret = 0.0;      // the objective at the end point
  int iterations = 0;     // the number of the last iteration (a resumed search counts on)
  long evaluations = 0;   // of the objective, in this call
  long gradients = 0;     // of the gradient, in this call
  DfpUpdate last_update;  // of the last step that made one
  LineSearchStatus line_search = LineSearchStatus::minimum_found;  // of the last line search
  std::string message;                                             // how it ended, in words
};

class DfpObserver {
 public:
  virtual ~DfpObserver() = default;
  // Once, before the first iteration: the step bound's ingredients.
  virtual void dfp_started(double stpmx, double norm_p, std::size_t n, double stpmax) = 0;
  // At the start of every iteration: the point to save, from which a resumed search goes
  // on exactly as this one. Stop ends the search there, at that point.
  virtual ObserverReply dfp_iteration(const DfpIterate& state) = 0;
  // After every step: the quantities of the inverse-Hessian update.
  virtual void dfp_update(const DfpUpdate& update) = 0;
};

// dfpd: the Davidon-Fletcher-Powell minimiser. Minimises f from p and returns how the search
// ended, with p the end point and the result's fret its value. A resumed search (resume not
// null) starts from that state instead of evaluating f and its gradient at p; its vectors'
// common part with p counts. A search that fails leaves p where the iteration it could not
// make (the iteration cap) or finish (a line search that cannot go on) starts.
DfpResult dfpd(std::vector<double>& p, const Objective& f, const Gradient& gradient,
               const DfpOptions& options, DfpObserver& observer, const DfpState* resume = nullptr);

// unit_matrixd: m (rows x cols, column by column) zero with ones on its leading diagonal.
void unit_matrixd(std::span<double> m, int rows, int cols);
// vabsd: the Euclidean norm of v (0 when empty).
double vabsd(std::span<const double> v);
// Single-precision companions, kept for the library's surface (no caller in the program).
void unit_matrixs(std::span<float> m, int rows, int cols);
std::vector<float> outerprods(std::span<const float> a, std::span<const float> b);
float vabss(std::span<const float> v);

}  // namespace norv
