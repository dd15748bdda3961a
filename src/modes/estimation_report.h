#pragma once
// What the optimisers and the objective report, turned into the log's records (the
// optimisers' traces, the annealer's progress report, one record per evaluation) and into
// checkpoints. The estimation driver is its one user.
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "estimation/dfpmin.h"
#include "estimation/simann.h"
#include "modes/annealing_report.h"
#include "run/checkpoint.h"
#include "run/freeformat.h"
#include "run/logfile.h"
#include "run/state.h"

namespace norv {

// How a DFP search ended, in words.
inline std::string dfp_reason(DfpStatus s) {
  switch (s) {
    case DfpStatus::converged:
      return "relative function convergence";
    case DfpStatus::below_stop_value:
      return "below the stop value";
    case DfpStatus::fac_nearly_zero:
      return "curvature nearly zero";
    case DfpStatus::iteration_limit:
      return "too many iterations";
    case DfpStatus::line_search_failed:
      return "the line search failed";
    case DfpStatus::stopped_by_observer:
      return "stopped";
    case DfpStatus::invalid_options:
      return "invalid options";
  }
  return "";
}

// How an annealing ended, in words.
inline std::string sa_reason(SaStatus s) {
  switch (s) {
    case SaStatus::converged:
    case SaStatus::below_stop_value:
      return "annealing converged";
    case SaStatus::evaluation_limit:
      return "annealing reached its evaluation limit";
    case SaStatus::start_outside_box:
      return "annealing start outside its box";
    case SaStatus::temperature_not_positive:
      return "annealing temperature not positive";
    case SaStatus::stopped_by_observer:
      return "annealing stopped";
    case SaStatus::invalid_options:
      return "annealing options invalid";
  }
  return "";
}

// The message that stops the program when a DFP search fails (its iteration cap, a line
// search that cannot go on); none for the ends of a search.
inline std::optional<std::string> dfp_failure(const DfpResult& end) {
  if (end.status == DfpStatus::iteration_limit)
    return "Error: too many iterations in DFP algorithm";
  if (end.status == DfpStatus::invalid_options) return "Error: " + end.message;
  if (end.status != DfpStatus::line_search_failed) return std::nullopt;
  if (end.line_search == LineSearchStatus::too_flat)
    return "Error in linmib: function is too flat ";
  return "Error in linmib: max number of iterations exceeded";
}

// What the optimisers and the objective report, as the log's records and the checkpoints.
class EstimationReporter : public DfpObserver, public SaObserver {
 public:
  // The annealer's reports up to this level: 1 the start, the stages and the end, 2 also
  // every step-length adjustment, 3 also every trial.
  EstimationReporter(RunState& st, int report_level)
      : st_(st), log_(file_name(st.settings.logfile)), level_(report_level) {}

  // The DFP search about to run (1-based) of how many; for the progress lines.
  void begin_search(int search, int searches) {
    search_ = search;
    searches_ = searches;
    iterations_ = 0;
    last_step_ = -1.0;
  }
  // The annealing's stages can be at most this many (its evaluation limit).
  void begin_annealing(int max_stages) {
    max_stages_ = max_stages;
    stage_ = 0;
  }

  // One record per evaluation of the objective: the log-likelihood and the vector. A stop
  // asked for by a signal is made here, between two evaluations (the checkpoint stays).
  void evaluation(std::span<const double> b, double f) {
    stop_if_interrupted();
    ++st_.best.report.evaluations;
    record_.assign(1, -f);
    record_.insert(record_.end(), b.begin(), b.end());
    append_log_text(log_, format_7f12_3(record_));
  }

  // ---- DFP ----
  void dfp_started(double stpmx, double norm_p, std::size_t n, double stpmax) override {
    put({Record().text("STPMX: ").real(stpmx), Record().text("vabs(p): ").real(norm_p),
         Record().text("real(size(p),dp): ").real(static_cast<double>(n)),
         Record().text("stpmax: ").real(stpmax)});
  }
  ObserverReply dfp_iteration(const DfpIterate& at) override {
    ++iterations_;
    double squares = 0.0;
    for (double gi : at.gradient) squares += gi * gi;
    st_.exec.progress.dfp_iteration(search_, searches_, at.iteration, -at.fp, last_step_,
                                    std::sqrt(squares));
    put({Record().text("Iteration: ").integer(at.iteration),
         Record().text("Current optimal b: ").reals(at.p),
         Record().text("Current value of function: ").real(-at.fp),
         Record().text("g: ").reals(at.gradient)});
    save_dfp_checkpoint(st_, at);
    return ObserverReply::proceed;
  }
  // The update's quantities, in the log's record whose label is "STPMX: " (it repeats the
  // start's label; the quantities are y.y, s.s, eps, s.y and y.Hy).
  void dfp_update(const DfpUpdate& u) override {
    last_step_ = std::sqrt(u.sumxi);
    put({Record().text("STPMX: ").real(u.sumdg).real(u.sumxi).real(u.eps).real(u.fac).real(u.fae)});
  }
  // How a DFP search ended (after dfpd returns).
  void dfp_end(const DfpResult& end) {
    st_.exec.progress.search_end(search_, searches_, dfp_reason(end.status), iterations_,
                                 -end.fret);
    if (end.status == DfpStatus::fac_nearly_zero)
      st_.exec.progress.warning_once(
          "WARNING: a DFP search ended because the curvature of its last step was nearly zero "
          "(\"fac nearly zero\" in the log); more searches may help");
    switch (end.status) {
      case DfpStatus::converged:
        put({Record().text("relative function convergence")});
        break;
      case DfpStatus::below_stop_value:
        put({Record().text("fret < dfpstop")});
        break;
      case DfpStatus::fac_nearly_zero:
        put({Record()
                 .text("fac nearly zero, fac= ")
                 .real(end.last_update.fac)
                 .text(" EPS=")
                 .real(end.last_update.eps)
                 .text("sumdg=")
                 .real(end.last_update.sumdg)
                 .text("sumxi=")
                 .real(end.last_update.sumxi)});
        break;
      case DfpStatus::iteration_limit:
      case DfpStatus::line_search_failed:
      case DfpStatus::invalid_options:
        break;  // the driver stops the program with its message
      case DfpStatus::stopped_by_observer:
        break;  // this observer never asks for a stop
    }
  }

  // ---- annealing ----
  void sa_temperature_not_positive() override {
    put({Record().text("  THE INITIAL TEMPERATURE IS NOT POSITIVE. "),
         Record().text("  RESET THE VARIABLE T. ")});
  }
  void sa_start_outside_box() override { prt1(log_); }
  void sa_initial(std::span<const double> x, double f) override {
    if (level_ >= 1) prt2(log_, x, f);
  }
  void sa_out_of_bounds(std::span<const double> xp, std::span<const double> x, double f) override {
    if (level_ >= 3) prt3(log_, xp, x, f);
  }
  void sa_trial(std::span<const double> xp, std::span<const double> x, double fp,
                double f) override {
    if (level_ >= 3) prt4(log_, xp, x, fp, f);
  }
  void sa_evaluation_limit() override { prt5(log_); }
  void sa_accepted() override {
    if (level_ >= 3) put({Record().text("  POINT ACCEPTED")});
  }
  void sa_new_optimum() override {
    if (level_ >= 3) put({Record().text("  NEW OPTIMUM")});
  }
  void sa_uphill_accepted() override {
    if (level_ >= 3) prt6(log_);
  }
  void sa_uphill_rejected() override {
    if (level_ >= 3) prt7(log_);
  }
  void sa_step_adjusted(std::span<const double> vm, std::span<const double> xopt,
                        std::span<const double> x, double hbest) override {
    if (level_ >= 2) prt8(log_, vm, xopt, x, hbest);
  }
  ObserverReply sa_stage_end(double t, std::span<const double> xopt, std::span<const double> vm,
                             double fbest, const SaStageCounts& c) override {
    const int moves = c.downhill + c.uphill_accepted + c.uphill_rejected;
    st_.exec.progress.annealing_stage(
        ++stage_, max_stages_, t, -fbest,
        moves > 0 ? static_cast<double>(c.downhill + c.uphill_accepted) / moves : 0.0);
    if (level_ >= 1) prt9(log_, t, xopt, vm, fbest, c);
    return ObserverReply::proceed;
  }
  void sa_below_stop_value() override { put({Record().text("fret < dfpstop")}); }
  void sa_converged() override {
    if (level_ >= 1) prt10(log_);
  }
  // The best point so far is the run's, and saved with the annealer's state.
  void sa_save_point(const SaState& s) override {
    st_.best.bstar = s.xbest;
    save_sa_checkpoint(st_, s);
  }

 private:
  void put(const std::vector<Record>& records) { append_log(log_, records); }

  RunState& st_;
  std::string log_;
  int level_;
  std::vector<double> record_;
  int search_ = 1, searches_ = 1, iterations_ = 0;
  double last_step_ = -1.0;
  int stage_ = 0, max_stages_ = 0;
};

}  // namespace norv
