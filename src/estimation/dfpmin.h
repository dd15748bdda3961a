#pragma once
// Davidon-Fletcher-Powell quasi-Newton minimisation (dfpd) with its line search (linmib).
// Pure functions of the objective, its gradient and the options; they report through an
// observer and know nothing of files.
#include <cstddef>
#include <span>
#include <vector>

#include "core/objective.h"

namespace norv {

// DFP's state at the start of an iteration: enough to go on from there.
struct DfpState {
  int iteration = 1;
  std::vector<double> p;       // the point
  double fp = 0.0;             // the objective there
  std::vector<double> g;       // the gradient there
  std::vector<double> hessin;  // the inverse-Hessian approximation, n x n by column
};

// The same, as views of the optimiser's own arrays (what an iteration reports).
struct DfpIterate {
  int iteration;
  std::span<const double> p;
  double fp;
  std::span<const double> g;
  std::span<const double> hessin;
};

enum class DfpStatus {
  converged,         // relative function convergence
  below_stop_value,  // the objective fell below DfpOptions::dfpstop
  fac_nearly_zero    // the curvature s.y of the last step was too small to update H
};

// How a search ended, with the quantities of its last update (fac = s.y, fae = y.Hy,
// sumdg = y.y, sumxi = s.s; the tolerance eps): reported for every update, and the
// reason for the end when fac is nearly zero.
struct DfpEnd {
  DfpStatus status = DfpStatus::converged;
  double fac = 0.0, fae = 0.0, sumdg = 0.0, sumxi = 0.0, eps = 0.0;
};

struct DfpOptions {
  // Stop as soon as the objective is below this (the bounds search's stop value).
  double dfpstop = -1e50;
};

class DfpObserver {
 public:
  virtual ~DfpObserver() = default;
  // Once, before the first iteration: the step bound's ingredients.
  virtual void dfp_started(double stpmx, double norm_p, std::size_t n, double stpmax) = 0;
  // At the start of every iteration: the point to save, from which a resumed search goes
  // on exactly as this one.
  virtual void dfp_iteration(const DfpIterate& state) = 0;
  // After every step: the quantities of the inverse-Hessian update.
  virtual void dfp_update(const DfpEnd& update) = 0;
};

// Minimises f from p; returns how the search ended, with p the end point and fret its
// value. A resumed search (resume not null) starts from that state instead of evaluating
// f and its gradient at p; its vectors' common part with p counts. Stops the program
// ("Error: too many iterations in DFP algorithm") after 200 iterations.
DfpEnd dfpd(std::vector<double>& p, double& fret, const Objective& f, const Gradient& gradient,
            const DfpOptions& options, DfpObserver& observer, const DfpState* resume = nullptr);

// Line search from p along xi: bracket, then Brent's method; pnew is the minimum found and
// fret its value.
void linmib(std::span<const double> p, double fp, std::span<const double> xi,
            std::vector<double>& pnew, double& fret, const Objective& f);

void unit_matrixd(std::span<double> m, int rows, int cols);
double vabsd(std::span<const double> v);
// Single-precision companions, kept for the library's surface (no caller in the program).
void unit_matrixs(std::span<float> m, int rows, int cols);
std::vector<float> outerprods(std::span<const float> a, std::span<const float> b);
float vabss(std::span<const float> v);

}  // namespace norv
