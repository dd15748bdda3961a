/*
 * Finishes an estimation once the searches have a best point: Newton steps towards the maximum,
 * then covariances and standard errors there. converge_and_infer hands the point to
 * converged_point, which either runs the polish or only computes the Hessian, and builds the
 * inference on the Hessian it returns. During the polish PolishReporter is called back and puts
 * each new point into the run's state before saving a checkpoint. The evaluator and fstar carry
 * the negative log-likelihood, while the polish and the log records use the log-likelihood itself,
 * so the sign changes at each crossing between them.
 */
#include "modes/converge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "estimation/limits.h"
#include "estimation/polish.h"
#include "modes/modes.h"
#include "run/checkpoint.h"
#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

namespace {

// A shortfall of the searches worth a warning, not only a note: what one more search
// would have been expected to gain.
constexpr double kWarnShortfall = 0.05;

// The format must consume exactly one double; snprintf cuts longer output to the buffer.
std::string figure(const char* format, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Evaluations of the log-likelihood made for the polish and not yet added to the
// estimate's count; what the polish makes counts only once it has begun.
struct Counter {
  long pending = 0;
  // Clearing pending lets this be called at every stage of the polish without counting an
  // evaluation twice.
  void add_to(EstimateReport& r) {
    r.evaluations += pending;
    pending = 0;
  }
};

// The polish's log records, progress lines and checkpoints.
class PolishReporter : public PolishObserver {
 public:
  PolishReporter(RunState& st, Counter& counter) : st_(st), counter_(counter) {}

  void polish_begins(double loglik, const ConvergenceFigures& f) override {
    counter_.add_to(st_.best.report);
    // Keeps the searches' value, figures, reason and status apart from st_.best, whose point and
    // value the steps overwrite; the final report measures the gain from them.
    progress_ = PolishProgress{2, loglik, f, st_.best.report.reason, st_.best.report.converged};
    append_log(file_name(st_.settings.logfile),
               {Record()
                    .text("Newton steps from the searches' best point: loglikelihood ")
                    .real(loglik)
                    .text(" |g| ")
                    .real(f.gradient_norm)
                    .text(" predicted further gain ")
                    .real(f.predicted_gain.value_or(0.0))});
    st_.exec.progress.line(
        "Newton steps from the searches' best point, about " + rounded_gain(*f.predicted_gain) +
        " log-likelihood units short of the maximum  elapsed " + st_.exec.progress.elapsed());
  }

  void polish_step(int step, std::span<const double> b, double loglik) override {
    // The count, the point, its value and the progress are all put into st_ before save, because
    // the checkpoint is made from st_; saving earlier would pair this step's number with the
    // previous point. b fills only the front of bstar, which may be longer.
    counter_.add_to(st_.best.report);
    std::copy(b.begin(), b.end(), st_.best.bstar.begin());
    st_.best.fstar = -loglik;
    progress_.step = step;
    st_.extras.polish = progress_;
    save();
    // The step number runs one ahead of the steps reported: step 4 is logged as Newton step 3.
    append_log(
        file_name(st_.settings.logfile),
        {Record().text("Newton step: ").integer(step - 1).text(" loglikelihood: ").real(loglik)});
    st_.exec.progress.line("Newton step " + std::to_string(step - 1) + ": log-likelihood " +
                           short_real(loglik, 10) + "  elapsed " + st_.exec.progress.elapsed());
  }

 private:
  // The point and its value are in bstar and fstar.
  void save() { save_polish_checkpoint(st_, progress_.step); }

  // Both are references to the caller's objects, which must outlive the reporter. The counter is
  // the one the likelihood function increments.
  RunState& st_;
  Counter& counter_;
  PolishProgress progress_;
};

const char* polish_end_words(PolishStatus s) {
  switch (s) {
    case PolishStatus::converged:
      return "to the maximum";
    case PolishStatus::no_further_gain:
      return "after which none gained";
    case PolishStatus::step_limit:
      return "stopped at their limit";
    case PolishStatus::not_negative_definite:
      return "stopped where the Hessian is not negative definite";
    // These two have no wording and end at the empty string below; report_polish is called only
    // when the polish began.
    case PolishStatus::not_needed:
    case PolishStatus::invalid_options:
      break;
  }
  return "";
}

// What the polish did: the log's record, the warning, and the estimate's words and status.
void report_polish(EstimateReport& r, const Settings& settings, Progress& progress,
                   const PolishResult& res, const PolishProgress& from) {
  // Measured from the searches' end, also in a resumed polish: from -1234.5 to -1234.2 is a gain
  // of 0.3, whichever step the run resumed at.
  const double gain = res.loglik - from.searches_loglik;
  const double left = res.last.predicted_gain.value_or(0.0);
  r.polish = EstimateReport::Polish{res.status, res.steps, from.searches_loglik, from.at_searches};
  const std::string steps =
      std::to_string(res.steps) + (res.steps == 1 ? " Newton step" : " Newton steps");
  // Built from the saved reason of the searches, not from r.reason, so the words about the Newton
  // steps cannot pile up.
  r.reason = from.reason + "; then " + steps + " " + polish_end_words(res.status) + " (gained " +
             figure("%.3g", gain) + ")";
  // The optional itself is tested too: left is 0 when there is no predicted gain, and that alone
  // would read as converged.
  r.converged = res.last.predicted_gain && left < PolishOptions{}.start_gain;
  append_log(file_name(settings.logfile),
             {Record().text("Newton steps: ").integer(res.steps).text(polish_end_words(res.status)),
              Record()
                  .text("Newton steps gained: ")
                  .real(gain)
                  .text(" |g| ")
                  .real(res.last.gradient_norm)
                  .text(" predicted further gain ")
                  .real(left)});
  // A shortfall of 0.2 gives a warning even if the steps converged; one of 0.01 gives a note
  // unless the estimate is still not converged.
  const double short_by = from.at_searches.predicted_gain.value_or(0.0);
  std::string said = "the searches ended about " + rounded_gain(short_by) +
                     " log-likelihood units short of the maximum; " + steps +
                     " from their best point gained " + figure("%.3g", gain) + " (now |g| " +
                     figure("%.2g", res.last.gradient_norm) + ", predicted further gain " +
                     figure("%.1g", left) + ")";
  if (res.status != PolishStatus::converged)
    said += " and " + std::string(polish_end_words(res.status));
  // A warning where the searches were far off (what the estimate used to be warned of) or
  // the steps did not converge; a note otherwise.
  if (short_by > kWarnShortfall || !r.converged)
    progress.warning_once("WARNING: " + said);
  else
    progress.line("Note: " + said);
}

// The estimate with the parameters at a limit held there: taken on to the maximum unless
// --literal (or a search that stops at a stop value); the Hessian at the estimate.
HeldHessian converged_point(RunState& st, LikelihoodEvaluator& evaluator, std::size_t p,
                            const std::vector<ParameterLimit>& limits) {
  Counter counter;
  // The Hessian's and the Newton steps' many evaluations stop too when a signal asks.
  const LogLikelihood loglik = [&](std::span<const double> b) {
    stop_if_interrupted();
    ++counter.pending;
    return -evaluator(b);
  };
  // A view of the first p elements of bstar, so the copy into b further down changes the estimate
  // itself.
  const std::span<double> b(st.best.bstar.data(), p);
  PolishOptions o;
  // Here the estimate stays where the searches left it and only the Hessian is computed. The
  // counter is not added to the report, so these evaluations do not appear in the estimate's
  // count.
  if (st.extras.options.literal || st.mode.dfpstop > -1e50) {
    HeldHessian h = hessian_with_limits_held(loglik, b, limits);
    const Covariances c = covariances(h.hessian.hessian, {}, h.held.free_count());
    const ConvergenceFigures f = convergence_figures(h.hessian.gradient, c);
    if (st.extras.options.literal && f.predicted_gain && *f.predicted_gain > o.start_gain)
      st.exec.progress.warning_once("WARNING: the searches ended about " +
                                    rounded_gain(*f.predicted_gain) +
                                    " log-likelihood units short of the maximum; --literal keeps "
                                    "their estimate");
    return h;
  }
  PolishStart start{1, std::vector<double>(b.begin(), b.end()), -st.best.fstar};
  PolishProgress from{1, -st.best.fstar, {}, st.best.report.reason, st.best.report.converged};
  // A resumed polish takes its step number and the searches' figures from the checkpoint. Without
  // them the gain and the reason would be told from the interrupted step instead of from the
  // searches' end.
  if (st.extras.polish) {
    from = *st.extras.polish;
    start.step = from.step;
  }
  PolishReporter reporter(st, counter);
  PolishResult res = polish(loglik, start, limits, o, reporter);
  // Only a polish started at step 1 begins at the searches' point; a resumed one begins later, so
  // it keeps the figures saved in at_searches.
  if (start.step == 1) from.at_searches = res.first;
  // If the polish did not begin, the point, its value, the reason and the convergence status stay
  // as the searches left them.
  if (res.began) {
    counter.add_to(st.best.report);
    std::copy(res.b.begin(), res.b.end(), b.begin());
    st.best.fstar = -res.loglik;
    report_polish(st.best.report, st.settings, st.exec.progress, res, from);
  }
  // The polish is over, so its progress must not be carried into a later checkpoint or estimation.
  st.extras.polish.reset();
  return std::move(res.at);
}

// The standard errors of the inference, none for the held elements, and where each
// element stands against its limits.
void fill_standard_errors(EstimateReport& r, const Inference& inf, const HeldCoordinates& held,
                          const std::vector<ParameterLimit>& limits, std::size_t n) {
  // p counts the parameters with limits, n the length of the whole vector, which must be at least
  // p; elements from p on keep no standard error.
  const std::size_t p = limits.size();
  r.se.assign(n, std::nullopt);
  r.se_robust = r.se;
  r.limits.assign(p, LimitNote{});
  std::vector<double> classical, robust;
  // When the inference is not available both vectors stay empty, and the loop below takes an empty
  // robust as the sign to leave every standard error out.
  if (inf.data_scale.available) {
    classical = standard_errors(inf.data_scale.classical, p);
    robust = standard_errors(inf.data_scale.robust, p);
  }
  for (std::size_t i = 0; i < p; ++i) {
    const double b = held.point()[i];
    LimitStatus s = limit_status(b, limits[i]);
    // A held element is judged by its value alone. A free one with a standard error is judged
    // again using its robust standard error, which replaces the first status.
    if (!held.held(i) && !robust.empty()) {
      r.se[i] = classical[i];
      r.se_robust[i] = robust[i];
      s = interval_status(b, robust[i], limits[i]);
    }
    r.limits[i] = {s, limit_value(s, limits[i])};
  }
}

}  // namespace

// bstar must still be on the optimiser's scale: estimate calls to_data_scale only after this
// returns. A simulator other than GHK gets limit notes only, a bootstrap replication also the
// polish and its convergence figures, and other runs the full inference.
void converge_and_infer(RunState& st, LikelihoodEvaluator& evaluator, const ParamLayout& l,
                        const StandardisedX& sx) {
  EstimateReport& r = st.best.report;
  const std::size_t p = l.npar();
  const std::vector<ParameterLimit> limits = parameter_limits(l, st.settings.maxgroupsize);
  if (st.settings.simulator_type != SimulatorType::ghk) {
    r.se_note =
        "none for the GHK/CFS hybrid, whose simulated likelihood is a step function of "
        "the parameters: use the bootstrap (bootstrap T in parm.dat)";
    r.limits.clear();
    for (std::size_t i = 0; i < p; ++i) {
      const LimitStatus s = limit_status(st.best.bstar[i], limits[i]);
      r.limits.push_back({s, limit_value(s, limits[i])});
    }
    return;
  }
  HeldHessian at = converged_point(st, evaluator, p, limits);
  const Covariances c = covariances(at.hessian.hessian, {}, at.held.free_count());
  const ConvergenceFigures f = convergence_figures(at.hessian.gradient, c);
  r.gradient_norm = f.gradient_norm;
  r.predicted_gain = f.predicted_gain;
  // A replication needs only its converged point, so the per-observation evaluations below are
  // spared.
  if (st.settings.bootstrap) {
    r.se_note = "from the spread of the bootstrap replications";
    return;
  }
  const ObservationLogLikelihoods terms = [&](std::span<const double> b, std::span<double> t) {
    // The evaluator is called for what it leaves behind: observation_terms gives the terms of the
    // latest evaluation, so they are copied out at once. t must have room for all of them.
    stop_if_interrupted();
    (void)evaluator(b);
    const std::span<const double> o = evaluator.observation_terms();
    std::copy(o.begin(), o.end(), t.begin());
  };
  const HeldCoordinates held = at.held;
  // The Hessian is moved away here, so c and f, which are computed from it, have to come first;
  // held is used again below.
  const Inference inf =
      inference_from_hessian(std::move(at.hessian), terms, held,
                             {static_cast<std::size_t>(st.settings.nobs), l, sx.mean, sx.sd});
  fill_standard_errors(r, inf, held, limits, st.best.bstar.size());
  if (!inf.data_scale.available) r.se_note = std::string(kHessianNotNegativeDefinite);
  r.covariance = inf.data_scale;
  r.optimiser_point = held;
  r.optimiser_inverse_hessian = c.classical;
}

}  // namespace norv
