#include "modes/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/layout.h"
#include "core/plan.h"
#include "estimation/dfpmin.h"
#include "estimation/inference.h"
#include "estimation/preparation.h"
#include "estimation/simann.h"
#include "model/gradient.h"
#include "modes/converge.h"
#include "modes/estimation_report.h"
#include "numerics/rng.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

namespace {

// The annealer's report level: stages, their step-length adjustments and the end.
constexpr int kAnnealingReportLevel = 2;

// The annealing box: rho_x (and rho_e) in [-1/m, 0.99], gamma in [-0.1, 4], the constant
// in [-3, 3], every coefficient in [-2, 2].
struct Box {
  std::vector<double> lb, ub;
};
Box annealing_box(const ParamLayout& l, std::size_t npar, int maxgroupsize) {
  const double rho_lo = -1.0 / maxgroupsize;
  Box b{std::vector<double>(npar, -2.0), std::vector<double>(npar, 2.0)};
  b.lb[l.rho_x()] = rho_lo;
  b.ub[l.rho_x()] = 0.99;
  if (l.rho_e_estimated) {
    b.lb[l.rho_e()] = rho_lo;
    b.ub[l.rho_e()] = 0.99;
  }
  if (l.gamma_estimated) {
    b.lb[l.gamma()] = -0.1;
    b.ub[l.gamma()] = 4.0;
  }
  b.lb[l.constant()] = -3.0;
  b.ub[l.constant()] = 3.0;
  return b;
}

// A resumed run's checkpoint, taken over by the estimation: none when it was saved between
// two estimations (the next starts afresh, at the temperature the checkpoint holds).
std::optional<ResumePoint> take_resume_point(std::optional<ResumePoint>& held, ModeState& mode,
                                             EstimateReport& report) {
  std::optional<ResumePoint> resume = std::move(held);
  held.reset();
  if (!resume) return resume;
  if (resume->temperature) mode.temperature = *resume->temperature;
  if (resume->kind == Resume::between_steps) {
    mode.istart = 1;
    return std::nullopt;
  }
  // A resumed estimate goes on counting from its checkpoint, and its best point so far is
  // the one a search before the interruption found, ended as that search ended.
  report.evaluations = resume->evaluations;
  report.converged = resume->converged;
  report.reason = resume->reason;
  return resume;
}

// The annealer's options: parmsa.dat's tuning, the box, and the mode's stop value.
SaOptions sa_options(const AnnealingTuning& tuning, double dfpstop, const Box& box,
                     std::span<const double> vmfactor) {
  SaOptions o;
  o.rt = tuning.rt;
  o.eps = tuning.eps;
  o.ns = tuning.ns;
  o.nt = tuning.nt;
  o.lb = box.lb;
  o.ub = box.ub;
  o.vmfactor = vmfactor;
  o.dfpstop = dfpstop;
  return o;
}

void anneal(RunState& st, const ParamLayout& l, std::vector<double>& start, const Objective& f,
            EstimationReporter& reporter, std::optional<SaState> resumed) {
  const std::size_t npar = st.best.bstar.size();
  const Box box = annealing_box(l, npar, st.settings.maxgroupsize);
  const std::vector<double> vmfactor(npar, 2.0);
  // An interrupted annealing goes on exactly where it stood (its step lengths, history and
  // counts, the stream as it was), so that it ends as the uninterrupted one.
  std::optional<SaCourse> continuation;
  if (resumed) {
    // The interrupted annealing goes on from its best point at the saved temperature.
    st.mode.temperature = resumed->t;
    const std::vector<double>& saved = resumed->xbest;
    std::copy_n(saved.begin(), std::min(saved.size(), start.size()), start.begin());
    const std::optional<SaCourse>& course = resumed->course;
    if (st.rng.has_seed() && course && course->vm.size() == npar) continuation = course;
  }
  // Least-squares starts can fall outside the fixed box (a rare outcome gives a constant
  // below -3); the annealer would refuse them, so move each onto the nearer bound.
  for (std::size_t i = 0; i < npar; ++i) start[i] = std::clamp(start[i], box.lb[i], box.ub[i]);

  const SaOptions o = sa_options(st.tuning, st.mode.dfpstop, box, vmfactor);
  const int per_stage = o.ns * o.nt * static_cast<int>(npar);
  reporter.begin_annealing(per_stage > 0 ? (o.maxevl - 1 + per_stage - 1) / per_stage : 0);
  // A fresh annealing first advances the stream: by the clock's second of the day, or in a
  // seeded run by a count the stream itself gives (setseed); a continued one goes on with
  // the stream as it was.
  if (!continuation) setseed(st.rng);
  const SaResult res = sa(f, {start, st.mode.temperature, continuation ? &*continuation : nullptr},
                          o, st.rng, reporter);
  st.mode.temperature = res.t;
  st.best.bstar = res.xbest;
  if (res.fbest) st.best.fstar = *res.fbest;
  if (res.status == SaStatus::temperature_not_positive)
    fatal_stop_logged(st.settings.logfile,
                      "Error: the annealing temperature in parmsa.dat must be positive");
  if (res.status == SaStatus::invalid_options) fatal_stop("Error: " + res.message);
  st.best.report.converged =
      res.status == SaStatus::converged || res.status == SaStatus::below_stop_value;
  st.best.report.reason = sa_reason(res.status);
}

// The DFP searches' options: the mode's stop value, and the line search's first guess of a
// bracket from the range -0.5 to 0.9 of rho_x.
DfpOptions dfp_options(const ParamLayout& l, double dfpstop) {
  DfpOptions o;
  o.dfpstop = dfpstop;
  o.line_search.window = BracketWindow{l.rho_x(), -0.5, 0.9};
  return o;
}

// The searches from start, the first of them (number istart) going on from resumed when given.
struct SearchStart {
  const std::vector<double>& start;
  std::optional<DfpState> resumed;
};

void dfp_searches(RunState& st, const ParamLayout& l, SearchStart from, const Objective& f,
                  const BatchObjective& batch, EstimationReporter& reporter) {
  const DfpOptions options = dfp_options(l, st.mode.dfpstop);
  const Gradient gradient = [&batch](std::span<const double> b, double f0, std::span<double> out) {
    dloglikelihood(batch, b, f0, out);
  };
  const std::size_t npar = st.best.bstar.size();
  std::vector<double> b = from.start;
  std::vector<double> uniforms(npar);
  for (int i = st.mode.istart; i <= st.settings.nrestarts; ++i) {
    st.mode.istart = i;
    // The interrupted search goes on from its saved iteration; every later one starts anew.
    std::optional<DfpState> resume = std::move(from.resumed);
    from.resumed.reset();
    reporter.begin_search(i, st.settings.nrestarts);
    const DfpResult end = dfpd(b, f, gradient, options, reporter, resume ? &*resume : nullptr);
    if (const std::optional<std::string> failed = dfp_failure(end)) fatal_stop(*failed);
    reporter.dfp_end(end);
    if (end.fret < st.best.fstar) {
      st.best.fstar = end.fret;
      st.best.bstar = b;
      // The estimate is this search's end: how it ended is the estimate's status.
      st.best.report.converged =
          end.status == DfpStatus::converged || end.status == DfpStatus::below_stop_value;
      st.best.report.reason = dfp_reason(end.status);
    }
    // The next search starts from a random rescaling of where this one ended.
    runif1d(st.rng, uniforms);
    for (std::size_t k = 0; k < npar; ++k) b[k] = 2.0 * uniforms[k] * b[k];
  }
}

}  // namespace

ModelOptions model_options(const Settings& s, const ModeState& mode, int threads) {
  ModelOptions o;
  o.layout = param_layout(s, mode);
  o.fixed_rho = mode.fixed_rho;
  o.fixed_gamma = mode.fixed_gamma;
  o.simulator_type = s.simulator_type;
  o.rule = AnalysisPlan(s).step(mode.istep).rule;
  o.correct_underreporting = mode.correct_underreporting;
  o.threads = threads;
  return o;
}

Sample sample_of(const Settings& s, const SampleData& data, std::span<const double> x) {
  Sample sample;
  sample.nobs = s.nobs;
  sample.nvar = s.nvar;
  sample.numagg = s.numagg;
  sample.x = x;
  sample.y = data.y;
  sample.reporting_rate = data.reporting_rate;
  sample.nfriends = data.nfriends;
  sample.yint = data.yint;
  sample.ygint = data.ygint;
  return sample;
}

DrawSet draws_of(const Settings& s, std::span<const double> u) {
  return {u, s.maxgroupsize, s.nsim};
}

void underreporting(const Settings& s, ModeState& mode, SampleData& data, Progress& progress) {
  if (!mode.correct_underreporting) return;
  const std::string log = file_name(s.logfile);
  const double r = overall_reporting_rate(data.y, data.ygroup);
  if (!append_log(log, {Record().text("Underreporting correction:"),
                        Record().text("    Overall reporting rate: ").real(r)}))
    fatal_stop("Error: Unable to write to log file");
  if (r > 1.0) {
    mode.correct_underreporting = false;
    append_log(log, {Record().text("underreporting correction turned off")});
    progress.warning_once("WARNING: the reporting rate is above one (" + short_real(r, 4) +
                          "): underreporting correction turned off");
    return;
  }
  const GroupReportingRates groups =
      group_reporting_rates(data.y, data.ygroup, data.x, s.nobs, s.fixedeffects);
  append_log(log, {Record().text("    Self-reported avg. choice").reals(groups.self_means),
                   Record().text("    Peer-reported avg. choice").reals(groups.peer_means)});
  if (groups.nonpositive != 0)
    fatal_stop_logged(log,
                      "Error in underreporting correction: the fitted peer-reported "
                      "average choice of observation " +
                          std::to_string(groups.nonpositive) + " is not positive");
  data.reporting_rate = groups.rates;
  if (s.fixedeffects > 0)
    append_log(log, {Record().text("    Reporting rate by group:").reals(data.reporting_rate)});
}

void estimate(RunState& st) {
  const Settings& s = st.settings;
  const std::string log = file_name(s.logfile);
  // With the same own choice everywhere the likelihood has no maximum (the constant runs
  // off to infinity): the starting values would be of order 1e300 and the estimate not a
  // number. A small bootstrap resample can draw such a sample.
  if (!st.data.y.empty() &&
      std::all_of(st.data.y.begin(), st.data.y.end(), [&](double v) { return v == st.data.y[0]; }))
    fatal_stop_logged(log, std::string("Error: the own choice is ") +
                               (st.data.y[0] == 0.0 ? "0" : "1") +
                               " for every observation; the model cannot be estimated");
  underreporting(st.settings, st.mode, st.data, st.exec.progress);

  // The optimisers work on a standardised copy of x; st.data.x stays as read, so a checkpoint
  // always holds the data on their own scale.
  const StandardisedX sx = standardise(st.data.x, s.nobs, s.nvar);
  if (sx.constant_column != 0)
    fatal_stop_logged(log, "Error: explanatory variable " + std::to_string(sx.constant_column) +
                               " has zero variance");

  const ParamLayout l = param_layout(s, st.mode);
  const std::size_t npar = st.best.bstar.size();
  // The parameter vector must hold the constant and one coefficient per column.
  if (l.npar() > npar)
    fatal_stop("Error: the parameter vector is too short for the settings (" +
               std::to_string(npar) + " elements)");
  std::vector<double> start = get_startb(l, npar, st.data.y, st.data.ygroup, sx.x);

  st.best.report = EstimateReport{};
  if (!st.resume) st.extras.polish.reset();
  std::optional<ResumePoint> resume = take_resume_point(st.resume, st.mode, st.best.report);
  if (!resume) {
    // Regressors without full rank (friends' choices all 0, say, or two identical columns)
    // make the least-squares starts not numbers; an optimiser started there would report
    // nonsense as the estimate.
    if (!std::all_of(start.begin(), start.end(), [](double v) { return std::isfinite(v); }))
      fatal_stop_logged(log,
                        "Error: the least-squares starting values are not numbers (the friends' "
                        "average and the explanatory variables are linearly dependent)");
    st.best.bstar = start;
    st.best.fstar = 1e50;
  }
  const double started = st.exec.progress.seconds();
  LikelihoodEvaluator evaluator(model_options(s, st.mode, st.exec.threads),
                                sample_of(s, st.data, sx.x), draws_of(s, st.u));
  EstimationReporter reporter(st, kAnnealingReportLevel);
  const Objective f = [&](std::span<const double> b) {
    const double value = evaluator(b);
    reporter.evaluation(b, value);
    return value;
  };
  // Several points in one batch (the gradient's), their records logged after it in the
  // points' order: the same records, in the same order, as one evaluation after another.
  const BatchObjective batch = [&](std::span<const std::vector<double>> points,
                                   std::span<double> values) {
    evaluator.evaluate(points, values);
    for (std::size_t k = 0; k < points.size(); ++k) reporter.evaluation(points[k], values[k]);
  };
  // A checkpoint saved during the polish after the searches: the searches are over.
  const bool searches_done = resume && resume->kind == Resume::inside_polish;
  if (!searches_done && s.search_method == SearchMethod::annealing)
    anneal(st, l, start, f, reporter, resume ? std::move(resume->sa) : std::nullopt);
  if (!searches_done && s.search_method == SearchMethod::dfp)
    dfp_searches(st, l, {start, resume ? std::move(resume->dfp) : std::nullopt}, f, batch,
                 reporter);
  converge_and_infer(st, evaluator, l, sx);
  to_data_scale(st.best.bstar, l, sx.mean, sx.sd);
  st.mode.istart = 1;
  st.best.report.seconds = st.exec.progress.seconds() - started;
}

}  // namespace norv
