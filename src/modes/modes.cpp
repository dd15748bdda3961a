#include "modes/modes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/plan.h"
#include "modes/after_estimate.h"
#include "modes/estimate.h"
#include "modes/summary.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/logfile.h"
#include "run/results_csv.h"
#include "run/results_file.h"

namespace norv {

namespace {

// The last n rows of the table file, split into fields.
std::vector<std::vector<std::string>> last_table_rows(const Settings& s, std::size_t n) {
  std::ifstream in(csv_path(file_name(s.resultfile)), std::ios::binary);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) rows.push_back(csv_fields(line));
  if (rows.size() > n) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(n));
  return rows;
}

// A field of a table row by its column's name.
std::string field(const std::vector<std::string>& row, const std::vector<std::string>& header,
                  const std::string& name) {
  for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
    if (header[i] == name) return row[i];
  return "";
}

std::vector<std::string> table_header(const Settings& s, const SampleData& data) {
  std::string h = csv_header(column_names(s, data));
  h.pop_back();
  return csv_fields(h);
}

std::string log_path(const Settings& s) {
  return file_name(s.logfile);
}
std::string results_path(const Settings& s) {
  return file_name(s.resultfile);
}

// Progress messages: skipped silently when the log cannot be opened (a log that takes
// only part of them stops the run).
void log_records(const Settings& s, const std::vector<Record>& records) {
  append_log(log_path(s), records);
}

void log_text(const Settings& s, const std::string& text) {
  log_records(s, {Record().text(text)});
}

Record results_warning(const Settings& s) {
  return Record().text("WARNING: Unable to write results to file ").text(s.resultfile);
}

// Last resort for a value that neither the results file nor the log can take: standard
// error, behind the same warning the log would have carried.
void value_to_stderr(const std::vector<Record>& records) {
  for (const Record& r : records) std::fputs(r.str().c_str(), stderr);
  std::fflush(stderr);
}

struct RowOutcome {
  WriteOutcome w;
  std::string path;  // of the file that could not take the row
};

// A value that did not reach the results file: the warning, and the records that carry the
// value, go to the log (to standard error when the log cannot take them), then the run
// stops. The step is not finished, so its checkpoint stays and a resumed run writes the
// value again once the file can take it.
[[noreturn]] void results_lost(const Settings& s, const RowOutcome& out,
                               const std::vector<Record>& value, bool value_in_log = true) {
  std::vector<Record> records{results_warning(s)};
  records.insert(records.end(), value.begin(), value.end());
  std::vector<Record> logged{results_warning(s)};
  if (value_in_log) logged = records;
  if (!write_text_checked(log_path(s), OpenMode::existing_append, records_text(logged)))
    value_to_stderr(records);
  fatal_stop(results_write_error(out.path, out.w));
}

// Ends a step of a mode: the step's results are written and the mode's fields are moved
// on, so the next step is made the resumption point (a run killed before the next
// estimation's first save does not redo the finished step; if this save fails, the resumed
// run redoes it and cuts its rows back first, see results_file.h).
void finish_step(RunState& st, int next_step) {
  st.mode.istep = next_step;
  save_step_checkpoint(st);
}

}  // namespace

void print_summary(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<std::string> column_names(const Settings& s, const SampleData& data) {
  ParamLayout columns;
  columns.nvar = s.nvar;
  return columns.column_names(data.variable_names);
}

namespace {

// Every row of a bootstrap series is the series', whatever its analysis.
const char* mode_name(const Settings& s) {
  return s.bootstrap ? "bootstrap" : AnalysisPlan(s).name();
}

// What every row of the table says of the run and of the estimate just made.
CsvRow base_row(const Settings& settings, const ModeState& mode, const Series& series,
                const EstimateReport& report, const Rng& rng) {
  CsvRow r;
  r.mode = mode_name(settings);
  r.step = mode.istep;
  r.replication = series.run;
  r.converged = report.converged;
  r.reason = report.reason;
  r.gradient_norm = report.gradient_norm;
  r.predicted_gain = report.predicted_gain;
  r.nsim = settings.nsim;
  r.simulator = settings.simulator_type;
  r.rule = settings.equilibrium_type;
  r.seed = rng.seed();
  r.evaluations = report.evaluations;
  r.seconds = report.seconds;
  ParamLayout columns;
  columns.nvar = settings.nvar;
  r.value.assign(columns.columns(), std::nullopt);
  r.se = r.se_robust = r.se_sim = r.se_total = r.value;
  r.limit.assign(r.value.size(), "");
  return r;
}

const char* limit_flag(LimitStatus s) {
  switch (s) {
    case LimitStatus::at_lower:
      return "at_lower";
    case LimitStatus::at_upper:
      return "at_upper";
    case LimitStatus::near_lower:
      return "near_lower";
    case LimitStatus::near_upper:
      return "near_upper";
    case LimitStatus::inside:
      break;
  }
  return "";
}

// The row of an estimate: its log-likelihood, the values held fixed at this step and every
// parameter it estimated, each in its column, with its standard errors.
CsvRow estimate_row(const Settings& settings, const ModeState& mode, const Series& series,
                    const BestPoint& best, const Rng& rng) {
  CsvRow r = base_row(settings, mode, series, best.report, rng);
  const ParamLayout l = param_layout(settings, mode);
  r.loglik = -best.fstar;
  if (!l.gamma_estimated) r.fixed_gamma = mode.fixed_gamma;
  if (!l.rho_e_estimated && !l.rho_e_is_rho_x) r.fixed_rho_e = mode.fixed_rho;
  const EstimateReport& e = best.report;
  for (std::size_t column = 0; column < l.columns(); ++column) {
    const std::optional<std::size_t> at = l.position(column);
    if (!at || *at >= best.bstar.size()) continue;
    const std::size_t position = *at;
    r.value[column] = best.bstar[position];
    auto take = [&](const std::vector<std::optional<double>>& from) {
      return position < from.size() ? from[position] : std::nullopt;
    };
    r.se[column] = take(e.se);
    r.se_robust[column] = take(e.se_robust);
    r.se_sim[column] = take(e.se_draws);
    r.se_total[column] = take(e.se_total);
    if (position < e.limits.size()) r.limit[column] = limit_flag(e.limits[position].status);
  }
  if (e.lr) {
    r.lr_test = "gamma";
    r.lr_loglik_restricted = e.lr->loglik_restricted;
    r.lr_statistic = e.lr->statistic;
    r.lr_pvalue = e.lr->p_value;
  }
  return r;
}

// One record of the results file and its row in the table beside it: both or neither (the
// caller finishes the step afterwards). A run that stops here leaves the files as its
// checkpoint describes them.
RowOutcome write_results_record(const Settings& settings, const SampleData& data, OpenMode mode,
                                const Record& record, const CsvRow& row) {
  const std::string path = results_path(settings);
  const std::string table = csv_path(path);
  const std::int64_t before = results_lengths(path).results;
  const WriteOutcome w = append_results(path, mode, record.str());
  if (!w) return {w, path};
  const WriteOutcome t = append_csv_row(table, column_names(settings, data), row);
  if (!t) truncate_results(path, std::max<std::int64_t>(before, 0));
  return {t, table};
}

// After each bounds step s: the step is finished (the vector shortened after step 1),
// then its estimate goes to the log. A results-file value written by the step is then
// never repeated by a resumed run, not even when the run dies while logging. The log is
// the only record of the intermediate steps, so failing to open it ends the run.
void bounds_step_report(RunState& st, bool first_step) {
  std::vector<Record> recs;
  recs.push_back(Record().text("b is: ").reals(st.best.bstar));
  if (!first_step) recs.push_back(Record().text("Gamma is: ").real(st.mode.fixed_gamma));
  recs.push_back(Record().text("loglikelihood is: ").real(-st.best.fstar));
  // From step 2 on gamma is held fixed, so the vector is one element shorter (the layout's
  // with gamma held); the contents do not matter, the next estimation starts from fresh
  // starting values.
  if (first_step)
    st.best.bstar.resize(std::min(st.best.bstar.size(), param_layout(st.settings, st.mode).npar()));
  finish_step(st, st.mode.istep + 1);
  if (!append_log(log_path(st.settings), recs))
    fatal_stop("Error: Unable to write results to log file");
}

std::vector<Record> estimate_records(const BestPoint& best) {
  return {Record().text("b is: ").reals(best.bstar),
          Record().text("loglikelihood is: ").real(-best.fstar)};
}

// The two halves of an estimate's report: the results row, and the estimate in the log;
// the step is finished between the two. A row that cannot be written leaves the warning and
// the estimate in the log and stops the run.
void write_results_row(const RunState& st) {
  const RowOutcome out =
      write_results_record(st.settings, st.data, OpenMode::append_or_create,
                           Record().reals(results_row(st.settings, st.mode, st.best)),
                           estimate_row(st.settings, st.mode, st.series, st.best, st.rng));
  if (!out.w) results_lost(st.settings, out, estimate_records(st.best));
}

void log_estimate(const Settings& s, const BestPoint& best) {
  log_records(s, estimate_records(best));
}

}  // namespace

void write_bounds_value(const RunState& st, double value, OpenMode mode, const char* bound) {
  const Record row = Record().real(value);
  CsvRow r = base_row(st.settings, st.mode, st.series, st.best.report, st.rng);
  r.bound = bound;
  r.gamma_bound = value;
  const RowOutcome out = write_results_record(st.settings, st.data, mode, row, r);
  if (!out.w) results_lost(st.settings, out, {row});
}

std::vector<double> results_row(const Settings& s, const ModeState& mode, const BestPoint& best) {
  const std::vector<double>& b = best.bstar;
  std::vector<double> row{-best.fstar};
  if (AnalysisPlan(s).step(mode.istep).row != RowKind::interval || b.empty()) {
    row.insert(row.end(), b.begin(), b.end());
    return row;
  }
  // Every column, the value held at this step in the place of one it does not estimate.
  const ParamLayout l = param_layout(s, mode);
  for (std::size_t column = 0; column < l.columns(); ++column) {
    if (const std::optional<std::size_t> at = l.position(column)) {
      if (*at < b.size()) row.push_back(b[*at]);
    } else if (column == kRhoEColumn) {
      row.push_back(l.rho_e_is_rho_x ? b[l.rho_x()] : mode.fixed_rho);
    } else {
      row.push_back(mode.fixed_gamma);
    }
  }
  // Elements beyond the layout's (a longer vector than the step uses) as they stand.
  if (b.size() > l.npar())
    row.insert(row.end(), b.begin() + static_cast<std::ptrdiff_t>(l.npar()), b.end());
  return row;
}

void report_results(RunState& st) {
  write_results_row(st);
  finish_step(st, 2);
  log_estimate(st.settings, st.best);
}

void point_estimate(RunState& st) {
  if (st.mode.istep != 1) return;  // resumed after the report: the estimate is already written
  lr_test_restricted_estimate(st);
  estimate(st);
  simulation_error(st);
  lr_test_report(st.settings, st.extras, st.best);
  report_results(st);
  print_summary(estimate_summary(st));
}

namespace {

std::string step_text(const char* mode, int step, int last) {
  return std::string(mode) + " step " + std::to_string(step) + "/" + std::to_string(last) + ": ";
}

// One line per step of the bounds search: the lower bound's maximum at step 1, then the gamma
// tried and whether it is inside the set (its likelihood above that maximum).
void bounds_step_progress(Progress& progress, const ModeState& mode, const BestPoint& best, int s,
                          int last) {
  if (s == 1) {
    progress.line(step_text("bounds", s, last) + "maximum of the lower bound " +
                  short_real(-mode.dfpstop, 8) + " at gamma " + short_real(mode.gammahat, 4));
    return;
  }
  const bool inside = best.fstar < mode.dfpstop;
  progress.line(step_text("bounds", s, last) + "gamma " + short_real(mode.fixed_gamma, 4) +
                (inside ? " inside" : " outside") + ", log-likelihood " +
                short_real(-best.fstar, 8));
}

// Bounds step 1: the maximum of the lower bound, with gamma estimated, is the stop value of
// every later step; its gamma is where both ends' brackets begin.
void lower_bound_maximum(RunState& st) {
  ModeState& mode = st.mode;
  log_text(st.settings, "Finding lower bound for maximum of likelihood function");
  estimate(st);
  mode.dfpstop = st.best.fstar;
  log_records(
      st.settings,
      {Record().text("Lower bound for maximum of likelihood function = ").real(-mode.dfpstop)});
  const std::size_t gpos = param_layout(st.settings, mode).gamma();
  mode.gammahat = gpos < st.best.bstar.size() ? st.best.bstar[gpos] : 0.0;
  mode.gamma_lo = 0.0;
  mode.gamma_hi = mode.gammahat;
  mode.fix_gamma = true;
}

// The estimate at the middle of an end's bracket (end: "lower" or "upper"): whether gamma
// there is inside the set, its likelihood reaching the stop value (not when the comparison
// is unordered).
bool inside_at_middle(RunState& st, const char* end) {
  ModeState& mode = st.mode;
  mode.fixed_gamma = (mode.gamma_hi + mode.gamma_lo) * 0.5;
  log_records(st.settings, {Record()
                                .text(std::string("Searching for ") + end +
                                      " bound on gamma, currently considering gamma=")
                                .real(mode.fixed_gamma)});
  estimate(st);
  return st.best.fstar < mode.dfpstop;
}

// A bisection step of the lower end: gamma inside the set moves the bracket's top down,
// else its bottom up; the last step writes the end.
void lower_end_step(RunState& st, RowKind row, BoundsSummary& summary) {
  ModeState& mode = st.mode;
  if (inside_at_middle(st, "lower")) {
    mode.gamma_hi = mode.fixed_gamma;
  } else {
    mode.gamma_lo = mode.fixed_gamma;
  }
  if (row != RowKind::lower_end) return;
  summary.lower = (mode.gamma_lo + mode.gamma_hi) * 0.5;
  summary.lower_lo = mode.gamma_lo;
  summary.lower_hi = mode.gamma_hi;
  log_text(st.settings, "Lower bound found");
  write_bounds_value(st, (mode.gamma_lo + mode.gamma_hi) * 0.5, OpenMode::append_or_create,
                     "lower");
}

// The upper end starts at the top of the search: gamma there inside the set ends the search
// with the upper end above the top (true), written as such.
bool upper_end_at_top(RunState& st, int last) {
  ModeState& mode = st.mode;
  mode.gamma_hi = kBoundsGammaTop;
  mode.fixed_gamma = kBoundsGammaTop;
  mode.gamma_lo = mode.gammahat;
  log_text(st.settings, "Searching for upper bound on gamma");
  estimate(st);
  if (!(st.best.fstar < mode.dfpstop)) return false;
  log_text(st.settings, "Upper bound for gamma is > 4.0, stopping calculation there");
  CsvRow r = base_row(st.settings, st.mode, st.series, st.best.report, st.rng);
  r.bound = "upper";
  r.above_search_top = true;  // the table says so instead of giving the number 4.0
  const RowOutcome out = write_results_record(st.settings, st.data, OpenMode::existing_append,
                                              Record().real(kBoundsGammaTop), r);
  // The log carries only the warning here: the message above already says 4.0.
  if (!out.w)
    results_lost(st.settings, out, {Record().real(kBoundsGammaTop)}, /*value_in_log=*/false);
  // The search is complete: a resumed run must not try gamma = 4.0 again.
  finish_step(st, last + 1);
  return true;
}

// A bisection step of the upper end, as lower_end_step the other way round.
void upper_end_step(RunState& st, RowKind row, BoundsSummary& summary) {
  ModeState& mode = st.mode;
  if (inside_at_middle(st, "upper")) {
    mode.gamma_lo = mode.fixed_gamma;
  } else {
    mode.gamma_hi = mode.fixed_gamma;
  }
  if (row != RowKind::upper_end) return;
  summary.upper = (mode.gamma_lo + mode.gamma_hi) * 0.5;
  summary.upper_lo = mode.gamma_lo;
  summary.upper_hi = mode.gamma_hi;
  log_text(st.settings, "Upper bound found");
  write_bounds_value(st, (mode.gamma_lo + mode.gamma_hi) * 0.5, OpenMode::existing_append, "upper");
}

}  // namespace

void likelihood_bounds(RunState& st, const AnalysisPlan& plan) {
  ModeState& mode = st.mode;
  const int last = plan.last_step();
  BoundsSummary summary;
  summary.upper_searched = plan.mode() == Mode::bounds;
  // parm.dat refuses it; a checkpoint may hold it.
  if (const Problem p = step_problem(st.settings, mode, mode.istep))
    fatal_stop_logged(log_path(st.settings), "Error in parm.dat: " + std::string(p.rule));
  for (int s = mode.istep; s <= last; ++s) {
    mode.istep = s;
    const StepPlan step = plan.step(s);
    switch (step.kind) {
      case StepKind::lower_bound_maximum:
        lower_bound_maximum(st);
        break;
      case StepKind::lower_end:
        lower_end_step(st, step.row, summary);
        break;
      case StepKind::upper_end_top:
        if (upper_end_at_top(st, last)) {
          summary.upper_above_top = true;
          print_summary(bounds_summary(summary, kBoundsGammaTop));
          return;
        }
        break;
      default:
        upper_end_step(st, step.row, summary);
        break;
    }
    bounds_step_progress(st.exec.progress, st.mode, st.best, s, last);
    bounds_step_report(st, step.kind == StepKind::lower_bound_maximum);
  }
  print_summary(bounds_summary(summary, kBoundsGammaTop));
}

void likelihood_plot(RunState& st, const AnalysisPlan& plan) {
  ModeState& mode = st.mode;
  const int last = plan.last_step();
  const double step = plan.sizes().plot_gamma_max / (plan.sizes().plot_points - 1);
  if (mode.istep == 1) mode.fixed_gamma = 0.0;
  // Gamma is held fixed at every grid point; the vector keeps the length it was loaded
  // with (the likelihood decodes it by layout, a trailing element stays unused).
  mode.fix_gamma = true;
  for (int k = mode.istep; k <= last; ++k) {
    mode.istep = k;
    estimate(st);
    const bool lower = plan.step(k).row == RowKind::plot_lower;
    st.exec.progress.line(step_text("plot", k, last) + "gamma " + short_real(mode.fixed_gamma, 4) +
                          (lower ? ", lower bound " : ", upper bound ") +
                          short_real(-st.best.fstar, 8));
    const Record rec = lower ? Record().real(mode.fixed_gamma).real(-st.best.fstar)
                             : Record().real(-st.best.fstar);
    CsvRow row = estimate_row(st.settings, st.mode, st.series, st.best, st.rng);
    row.bound = lower ? "lower" : "upper";
    const RowOutcome out =
        write_results_record(st.settings, st.data, OpenMode::append_or_create, rec, row);
    if (out.w.status == WriteOutcome::Status::not_opened && out.path == results_path(st.settings))
      fatal_stop("Error: Unable to write results to result file");
    if (!out.w) fatal_stop(results_write_error(out.path, out.w));
    if (!lower) mode.fixed_gamma += step;
    finish_step(st, k + 1);
  }
  // The grid, from the table's rows of this plot (written before a resume too).
  const std::vector<std::string> header = table_header(st.settings, st.data);
  const auto rows = last_table_rows(st.settings, static_cast<std::size_t>(last));
  std::vector<std::vector<std::string>> grid;
  for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
    grid.push_back({grid_value(field(rows[i], header, "fixed_gamma"), 6),
                    grid_value(field(rows[i], header, "loglik"), -1),
                    grid_value(field(rows[i + 1], header, "loglik"), -1)});
  print_summary(grid_summary("Likelihood bounds over gamma (log-likelihood)",
                             {"gamma", "lower bound", "upper bound"}, grid));
}

namespace {

// What the progress line says of an interval step.
std::string interval_step_words(StepKind kind, double rho) {
  if (kind == StepKind::interval_rho_x) return "rho_e = rho_x";
  if (kind == StepKind::interval_gamma_held) return "gamma held at 0.001";
  return "rho_e " + short_real(rho, 4);
}

// The interval estimation's grid, from the table's rows it wrote (before a resume too). Step
// 1 has rho_e equal to rho_x, step 2 gamma held near 0 with rho_e estimated, the others
// rho_e held on the grid.
void print_interval_grid(const Settings& settings, const SampleData& data,
                         const AnalysisPlan& plan) {
  const std::vector<std::string> header = table_header(settings, data);
  std::vector<std::vector<std::string>> grid;
  for (const auto& row : last_table_rows(settings, static_cast<std::size_t>(plan.last_step()))) {
    const std::string k = field(row, header, "step");
    const bool first = k == "1", second = k == "2";
    grid.push_back({k,
                    grid_value(field(row, header,
                                     first    ? "rho_x"
                                     : second ? "rho_e"
                                              : "fixed_rho_e"),
                               6),
                    grid_value(field(row, header, second ? "fixed_gamma" : "gamma"), 6),
                    grid_value(field(row, header, "loglik"), -1),
                    first    ? "rho_e = rho_x"
                    : second ? "gamma held, rho_e estimated"
                             : "rho_e held"});
  }
  print_summary(grid_summary("Interval estimation over rho_e",
                             {"step", "rho_e", "gamma", "log-likelihood", ""}, grid));
}

}  // namespace

void interval_estimate(RunState& st, const AnalysisPlan& plan) {
  ModeState& mode = st.mode;
  const int last = plan.last_step();
  const double increment = plan.sizes().interval_rho_max / (last - 3);
  if (mode.istep == 1) {
    mode.fixed_gamma = 0.001;
    mode.fixed_rho = 0.0;
  }
  for (int k = mode.istep; k <= last; ++k) {
    mode.istep = k;
    const StepKind kind = plan.step(k).kind;
    if (kind == StepKind::interval_gamma_held) {
      mode.fixed_gamma = 0.001;
      log_text(st.settings, "Interval estimation: gamma=0.0");
    } else if (kind == StepKind::interval_rho_held) {
      log_records(st.settings, {Record().text("Interval estimation: rho=").real(mode.fixed_rho)});
    }
    estimate(st);
    st.exec.progress.line(step_text("interval", k, last) +
                          interval_step_words(kind, mode.fixed_rho) + ", log-likelihood " +
                          short_real(-st.best.fstar, 8));
    write_results_row(st);  // the row in the interval layout of step k
    if (kind == StepKind::interval_rho_held) mode.fixed_rho += increment;
    finish_step(st, k + 1);
    log_estimate(st.settings, st.best);
  }
  print_interval_grid(st.settings, st.data, plan);
}

}  // namespace norv
