#pragma once
// The objective: minus the penalised simulated log-likelihood of the sample, a pure
// function of the parameter vector and of read-only inputs (data, draws, settings values).
#include <cstddef>
#include <span>
#include <vector>

#include "core/layout.h"
#include "core/threads.h"
#include "model/simulators.h"

namespace norv {

// The observations, nobs rows: x is nobs x nvar column by column (the optimiser's copy of
// the data's columns), the first numagg columns aggregate.
struct Sample {
  int nobs = 0;
  int nvar = 0;
  int numagg = 0;
  std::span<const double> x;
  std::span<const double> y;               // own choice, 0 or 1
  std::span<const double> reporting_rate;  // read only with the underreporting correction
  std::span<const int> nfriends;
  std::span<const int> yint;
  std::span<const int> ygint;  // friends choosing 1
};

// The run's fixed draws: maxgroupsize x nsim, column by column, each in (0, 1].
struct DrawSet {
  std::span<const double> u;
  int maxgroupsize = 0;
  int nsim = 0;
};

// What the likelihood reads of the settings and the step.
struct ModelOptions {
  ParamLayout layout;
  double fixed_rho = 0.0;    // rho_e when the layout neither estimates it nor ties it to rho_x
  double fixed_gamma = 0.0;  // gamma when the layout does not estimate it
  SimulatorType simulator_type = SimulatorType::ghk;
  Selection rule = Selection::low;
  bool correct_underreporting = false;
  // Threads that share out the observations (1 to kMaxThreads; see default_thread_count).
  // The objective and every observation's term are the same bits for any number.
  int threads = 1;
};

// Evaluates the objective on one sample. Workspace and per-run caches (region tables, the
// draw-contiguous copy of u) belong to the object, one simulator workspace per thread; the
// inputs must outlive it. The observations are shared out among the threads, each term
// written to its own slot, and the terms summed in observation order by the caller's thread.
class LikelihoodEvaluator {
 public:
  LikelihoodEvaluator(const ModelOptions& options, const Sample& sample, const DrawSet& draws);
  ~LikelihoodEvaluator();
  LikelihoodEvaluator(const LikelihoodEvaluator&) = delete;
  LikelihoodEvaluator& operator=(const LikelihoodEvaluator&) = delete;

  // f = -(sum log P_i + penalty).
  double operator()(std::span<const double> b);

  // The objective at several points at once: values[k] is the same number, bit for bit,
  // that operator() gives at points[k]. The threads share out the observations of all the
  // points together, so that a sample too small to keep every thread busy on one point
  // (a few hundred observations, a bootstrap replication) keeps them busy on several: the
  // forward-difference gradient's, or a numerical Hessian's. Counts as points.size()
  // evaluations; observation_terms(k) are then point k's.
  void evaluate(std::span<const std::span<const double>> points, std::span<double> values);
  void evaluate(std::span<const std::vector<double>> points, std::span<double> values);

  // Number of evaluations made so far.
  long evaluations() const;

  // log P_i of each observation at the last evaluation, in observation order: after the
  // floor at 1e-50 and the underreporting correction. The objective is minus their sum,
  // taken in this order onto the penalty. Empty before the first evaluation.
  std::span<const double> observation_terms() const;
  // The same for point k of the last evaluate() (the last point of a batch is what
  // observation_terms() gives); empty for k beyond it.
  std::span<const double> observation_terms(std::size_t k) const;

  // Threads the evaluations use.
  int threads() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace norv
