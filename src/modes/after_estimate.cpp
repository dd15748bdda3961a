/*
 * Two optional additions to a point estimate, both working on the run's shared state. The
 * likelihood-ratio test first estimates the model with gamma held at its lower limit, puts the
 * mode settings back and, once the ordinary estimate has filled the best point, compares the two
 * log-likelihoods. The simulation error starts from the finished estimate, repeats it on further
 * shifted Halton draws and adds the spread of the results to the robust standard errors. So the
 * restricted estimate has to run before the ordinary one, and the report and the draw sets after
 * it.
 */
#include "modes/after_estimate.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/plan.h"
#include "estimation/limits.h"
#include "estimation/polish.h"
#include "estimation/preparation.h"
#include "model/covariance.h"
#include "model/loglik.h"
#include "modes/estimate.h"
#include "modes/modes.h"
#include "numerics/rng.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/load_data.h"
#include "run/logfile.h"

namespace norv {

namespace {

bool point_mode(const Settings& s) {
  return AnalysisPlan(s).mode() == Mode::point && !s.bootstrap;
}

void log_records(const Settings& s, const std::vector<Record>& records) {
  append_log(file_name(s.logfile), records);
}

// The sample standard deviation (divisor k - 1) of element i over the estimates.
double spread(const std::vector<std::vector<double>>& estimates, std::size_t i) {
  double mean = 0.0;
  for (const std::vector<double>& b : estimates) mean += b[i];
  mean /= static_cast<double>(estimates.size());
  double ss = 0.0;
  for (const std::vector<double>& b : estimates) ss += (b[i] - mean) * (b[i] - mean);
  // Needs at least two estimates, since one would make the divisor 0; simulation_error returns
  // early below two sets. Values 1, 2 and 3 have mean 2 and ss 2, which gives sqrt(2 / 2) = 1.
  return std::sqrt(ss / static_cast<double>(estimates.size() - 1));
}

// The estimate on one further draw set, on the data's scale.
std::vector<double> draw_set_estimate(RunState& st, const StandardisedX& sx, int k) {
  const EstimateReport& r = st.best.report;
  const Settings& s = st.settings;
  // Takes one uniform from the run's stream, so successive calls get different shifts, and their
  // order decides which set gets which.
  const double shift = runif0d(st.rng);
  const std::vector<double> u = shifted_halton_draws(s.nsim, s.maxgroupsize, shift);
  LikelihoodEvaluator evaluator(model_options(s, st.mode, st.exec.threads),
                                sample_of(s, st.data, sx.x), draws_of(s, u));
  // The evaluator returns minus the log-likelihood, hence the sign. The interrupt check sits here
  // so that a stop is noticed at every evaluation, not only between draw sets.
  const LogLikelihood loglik = [&](std::span<const double> b) {
    stop_if_interrupted();
    return -evaluator(b);
  };
  // Starts at the optimiser's own point with the inverse Hessian found there, both on the
  // standardised scale that sx.x is in.
  const FixedHessianResult res = newton_with_fixed_hessian(
      loglik, r.optimiser_point, r.optimiser_inverse_hessian, PolishOptions{});
  std::vector<double> b = res.b;
  // The spread is later combined with the robust standard errors, so the estimates must be on the
  // data's scale first.
  to_data_scale(b, param_layout(s, st.mode), sx.mean, sx.sd);
  log_records(st.settings, {Record()
                                .text("Draw set: ")
                                .integer(k)
                                .text(" shift: ")
                                .real(shift)
                                .text(" loglikelihood: ")
                                .real(res.loglik)
                                .text(" Newton steps: ")
                                .integer(res.steps),
                            Record().text("b is: ").reals(b)});
  st.exec.progress.line("draw set " + std::to_string(k) + "/" +
                        std::to_string(st.extras.options.draw_sets) + ": log-likelihood " +
                        short_real(res.loglik, 10) + ", " + std::to_string(res.steps) +
                        " Newton steps  elapsed " + st.exec.progress.elapsed());
  return b;
}

}  // namespace

void check_analysis_options(const Settings& s, const ModeState& mode,
                            const AnalysisExtras& extras) {
  const AnalysisOptions& o = extras.options;
  const std::string log = file_name(s.logfile);
  // When both options are set, the message names --lr-test.
  if ((o.lr_test_gamma || o.draw_sets > 0) && !point_mode(s))
    fatal_stop_logged(log, std::string("Error: ") +
                               (o.lr_test_gamma ? "--lr-test" : "--simulation-error") +
                               " needs a point estimate (equilibrium_type L, H or R, rho_type "
                               "X, E or F, bootstrap F); parm.dat sets up " +
                               (s.bootstrap ? "a bootstrap series" : "another analysis"));
  // A run resumed during the restricted estimate holds gamma there; its own setting waits.
  const bool fix_gamma = extras.lr_test ? extras.lr_test->fix_gamma : mode.fix_gamma;
  if (o.lr_test_gamma && fix_gamma)
    fatal_stop_logged(log,
                      "Error: --lr-test gamma needs gamma estimated (fix_gamma F in parm.dat)");
  if (o.draw_sets > 0 && s.simulator_type != SimulatorType::ghk)
    fatal_stop_logged(log,
                      "Error: --simulation-error needs the GHK simulator (the hybrid has no "
                      "standard errors of its own: its bootstrap draws new draws for every "
                      "replication)");
}

void lr_test_restricted_estimate(RunState& st) {
  if (!st.extras.options.lr_test_gamma || (st.extras.lr_test && st.extras.lr_test->done)) return;
  const bool fresh = !st.extras.lr_test;
  // A resumed run already has the saved settings. Saving them again would record the held gamma as
  // the user's own, and the restore below would then leave gamma fixed.
  if (fresh) {
    // What the estimate itself starts from, kept until the restricted one is done.
    st.extras.lr_test = LrTestProgress{false,
                                       0.0,
                                       std::nullopt,
                                       st.mode.fix_gamma,
                                       st.mode.fixed_gamma,
                                       st.mode.temperature,
                                       st.rng.snapshot()};
    log_records(st.settings,
                {Record().text("Likelihood-ratio test: estimating with gamma=").real(kGammaLower)});
    st.exec.progress.line("likelihood-ratio test: estimating the model with gamma held at 0.001");
    // Both estimations start the annealing at the same temperature.
    st.mode.temperature = st.tuning.t;
  }
  st.mode.fix_gamma = true;
  st.mode.fixed_gamma = kGammaLower;
  // The layout depends on the mode, so the zero start is sized only after gamma is held. A resumed
  // run keeps the point it has.
  if (!st.resume) st.best.bstar.assign(param_layout(st.settings, st.mode).npar(), 0.0);
  estimate(st);
  LrTestProgress& t = *st.extras.lr_test;
  t.done = true;
  // fstar is the minimised negative log-likelihood: 1203.5 there is a log-likelihood of -1203.5.
  t.loglik = -st.best.fstar;
  t.predicted_gain = st.best.report.predicted_gain;
  log_records(
      st.settings,
      {Record().text("Likelihood-ratio test: loglikelihood with gamma held is: ").real(t.loglik)});
  st.mode.fix_gamma = t.fix_gamma;
  st.mode.fixed_gamma = t.fixed_gamma;
  st.mode.temperature = t.temperature;
  // The stream as the estimate would have found it without the test; a resumed run's stream
  // is its checkpoint's only when the user seeded it (as everywhere else).
  if (fresh || (t.stream.has_seed && !t.stream.from_clock)) st.rng.restore(t.stream);
  // Sized again because the mode now has its own gamma setting back. The huge fstar keeps the
  // restricted optimum from standing as the best value of the ordinary estimate.
  st.best.bstar.assign(param_layout(st.settings, st.mode).npar(), 0.0);
  st.best.fstar = 1e50;
  // Saved last, when the test is marked done and mode, stream and best point are all reset, so
  // that no half-switched state is written.
  save_step_checkpoint(st);
}

void lr_test_report(const Settings& settings, const AnalysisExtras& extras, BestPoint& best) {
  if (!extras.options.lr_test_gamma || !extras.lr_test || !extras.lr_test->done) return;
  EstimateReport::LikelihoodRatio lr;
  // With fstar 1200 and a restricted log-likelihood of -1203.5 the statistic is 2 * (-1200 +
  // 1203.5) = 7.
  lr.loglik_restricted = extras.lr_test->loglik;
  // The restricted maximum is a point of the model itself, so the model's maximum is at
  // least as high: a restricted estimate found higher (both converge only to 1e-4, and an
  // estimate at gamma's limit is the restricted one) gives the statistic 0.
  lr.statistic = 2.0 * std::max(0.0, -best.fstar - lr.loglik_restricted);
  // Gamma is held at the edge of its range, where the usual chi-square with one degree of freedom
  // does not apply.
  lr.p_value = boundary_lr_p_value(lr.statistic);
  lr.restricted_gain = extras.lr_test->predicted_gain;
  best.report.lr = lr;
  log_records(settings, {Record()
                             .text("Likelihood-ratio test of gamma=0.001: statistic ")
                             .real(lr.statistic)
                             .text(" p-value ")
                             .real(lr.p_value)});
}

void simulation_error(RunState& st) {
  const int k = st.extras.options.draw_sets;
  EstimateReport& r = st.best.report;
  if (k < 2) return;
  // The draw sets reuse the optimiser's inverse Hessian and extend the robust errors, so without
  // them the report stays as it is and only a warning is given.
  if (!r.covariance.available || r.optimiser_inverse_hessian.empty()) {
    const std::string why = "WARNING: --simulation-error: standard errors " +
                            std::string(kHessianNotNegativeDefinite) + ", so no draws' noise";
    log_records(st.settings, {Record().text(why)});
    st.exec.progress.warning_once(why);
    return;
  }
  const Settings& s = st.settings;
  const StandardisedX sx = standardise(st.data.x, s.nobs, s.nvar);
  log_records(st.settings, {Record().text("Simulation error: further draw sets: ").integer(k)});
  std::vector<std::vector<double>> estimates;
  // Run one after another, because each set draws its shift from the shared stream.
  for (int j = 1; j <= k; ++j) estimates.push_back(draw_set_estimate(st, sx, j));
  const std::vector<ParameterLimit> limits =
      parameter_limits(param_layout(s, st.mode), s.maxgroupsize);
  r.draw_sets = k;
  // Elements skipped in the loop below stay empty, which keeps them distinct from a spread of 0.
  r.se_draws.assign(st.best.bstar.size(), std::nullopt);
  r.se_total = r.se_draws;
  for (std::size_t i = 0; i < limits.size(); ++i) {
    // A held parameter does not vary over the draw sets, and without a robust error there is
    // nothing to add the spread to.
    if (!r.se_robust[i] || r.optimiser_point.held(i)) continue;
    const double d = spread(estimates, i);
    r.se_draws[i] = d;
    // Variances add, taking sampling and simulation noise as independent: 0.3 and 0.4 give 0.5.
    // The robust error itself is left unchanged.
    r.se_total[i] = std::sqrt(*r.se_robust[i] * *r.se_robust[i] + d * d);
    // The interval uses the total: whether it reaches past a limit is decided again.
    const LimitStatus near = interval_status(st.best.bstar[i], *r.se_total[i], limits[i]);
    r.limits[i] = {near, limit_value(near, limits[i])};
  }
}

}  // namespace norv
