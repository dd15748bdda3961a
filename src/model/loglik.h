#pragma once
// The objective: minus the penalised simulated log-likelihood.
#include <span>
#include <vector>

#include "run/state.h"

namespace norv {

// Evaluates loglikelihood(b) on the run's data and draws. x is the nobs x nvar matrix the
// optimisation works on (column by column; the estimation passes a standardised copy of
// the run's x); every other input is read from st at each call (settings may change
// between estimations). Workspace and per-run caches (region tables, draw-contiguous
// copy of u) belong to the object. Each call appends the "(7f12.3)" record to the log.
class LikelihoodEvaluator {
 public:
  LikelihoodEvaluator(const RunState& st, std::span<const double> x);
  ~LikelihoodEvaluator();
  LikelihoodEvaluator(const LikelihoodEvaluator&) = delete;
  LikelihoodEvaluator& operator=(const LikelihoodEvaluator&) = delete;

  // f = -(sum log P_i + penalty).
  double operator()(std::span<const double> b);

  // Number of evaluations made so far.
  long evaluations() const;

 private:
  struct Impl;
  Impl* impl_;
};

// One evaluation on st.x (builds a temporary evaluator).
double loglikelihood(const RunState& st, std::span<const double> b);

}  // namespace norv
