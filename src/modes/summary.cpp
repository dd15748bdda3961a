/*
 * Turns the results of an analysis into the text shown to the user; the functions return strings
 * and leave printing to their callers. An estimate's summary is assembled top to bottom from a
 * RunState whose report is already filled: heading, search status, one of three forms of parameter
 * list, then the lines that apply only to some runs. A grid is laid out from cells that are
 * already text, so any rounding with grid_value has to come before grid_summary measures its
 * columns. Each piece ends its own line, which lets the pieces simply be appended.
 */
#include "modes/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/plan.h"
#include "estimation/inference.h"
#include "modes/modes.h"

namespace norv {

namespace {

// f must hold exactly one conversion, for a double, as v is the only argument passed. Text beyond
// 63 characters is cut, not written past the buffer.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Every type other than ghk gets the hybrid's name, so a further simulator type needs its own case
// here.
const char* simulator_name(SimulatorType s) {
  return s == SimulatorType::ghk ? "GHK" : "GHK/CFS hybrid";
}

const char* rule_name(EquilibriumType r) {
  switch (r) {
    case EquilibriumType::low:
      return "low-activity equilibrium";
    case EquilibriumType::high:
      return "high-activity equilibrium";
    case EquilibriumType::random:
      return "random equilibrium";
    case EquilibriumType::bounds:
      return "likelihood bounds";
    case EquilibriumType::lower_bound:
      return "lower likelihood bound";
    case EquilibriumType::plot:
      break;
  }
  return "plot of the likelihood bounds";
}

// The hybrid's table has no standard errors; what it says of the parameters at a limit.
std::string limit_lines(const std::vector<std::string>& names,
                        const std::vector<LimitNote>& limits) {
  std::string out;
  // limits[i] belongs to names[i]; the shorter list ends the loop.
  for (std::size_t i = 0; i < limits.size() && i < names.size(); ++i) {
    const LimitNote& n = limits[i];
    if (!at_limit(n.status)) continue;
    const bool lower = n.status == LimitStatus::at_lower;
    out += "  " + names[i] + " at its " + (lower ? "lower" : "upper") + " limit " +
           fmt("%.6g", n.limit) + " (the likelihood is flat " + (lower ? "below" : "above") +
           " it)\n";
  }
  return out;
}

// The statistic and p-value are printed as lr holds them, not recomputed from the two
// log-likelihoods. For instance -100 estimated and -101.5 with gamma held go with a statistic of
// 3, and half the chi2(1) tail there is a p-value of about 0.0416. loglik is the log-likelihood
// itself, so the caller reverses fstar's sign first.
std::string lr_test_line(const EstimateReport::LikelihoodRatio& lr, double loglik) {
  std::string out =
      "Likelihood-ratio test of no peer effect (gamma held at its limit 0.001): "
      "2(l_hat - l_0) = " +
      fmt("%.4g", lr.statistic) + ", p-value " + fmt("%.3g", lr.p_value) +
      " from 1/2 chi2(0) + 1/2 chi2(1)\n";
  out += "  log-likelihood " + fmt("%.6f", loglik) + " estimated, " +
         fmt("%.6f", lr.loglik_restricted) + " with gamma held";
  if (lr.restricted_gain)
    out += " (its predicted further gain " + fmt("%.2g", *lr.restricted_gain) + ")";
  return out + "\n";
}

}  // namespace

std::string estimate_summary(const RunState& st) {
  const Settings& s = st.settings;
  const EstimateReport& r = st.best.report;
  std::string out;
  out += "Estimate";
  if (s.bootstrap) out += " (bootstrap replication " + std::to_string(st.series.run) + ")";
  out += ": " + std::to_string(s.nobs) + " observations, " + std::to_string(s.nsim) + " draws, " +
         simulator_name(s.simulator_type) + " simulator, " + rule_name(s.equilibrium_type) +
         ", seed " + std::to_string(st.rng.seed()) + "\n";
  // fstar carries the log-likelihood with its sign reversed: 1234.5 prints as -1234.500000.
  out += "  log-likelihood " + fmt("%.6f", -st.best.fstar) + "   evaluations " +
         std::to_string(r.evaluations) + "   time " + clock_duration(r.seconds) + "\n";
  out += "  search: " + r.reason;
  if (r.gradient_norm) out += "; |g| at the estimate " + fmt("%.3g", *r.gradient_norm);
  if (r.predicted_gain)
    out += "; predicted further gain " + fmt("%.2g", *r.predicted_gain) + " log-likelihood units";
  out += "\n";

  // One line per parameter of the estimate, in the order of the vector.
  const ParamLayout l = param_layout(s, st.mode);
  const std::vector<std::string> names = l.parameter_names(st.data.variable_names);
  // The smaller of the two sizes keeps both the view b and the names[i] lookups below within their
  // vectors.
  const std::size_t p = std::min(l.npar(), st.best.bstar.size());
  // A view, not a copy: it is valid only while st.best.bstar is left alone.
  const std::span<const double> b(st.best.bstar.data(), p);
  TableNotes notes;
  notes.limits = r.limits;
  // Only ever shortens the list; a plain resize to p could append default notes for parameters
  // that have none.
  notes.limits.resize(std::min(notes.limits.size(), p));
  if (r.draw_sets > 0) {
    notes.se_draws.assign(
        r.se_draws.begin(),
        r.se_draws.begin() + static_cast<std::ptrdiff_t>(std::min(p, r.se_draws.size())));
    notes.draw_sets = r.draw_sets;
  }
  if (s.bootstrap) {
    // A replication has no standard errors of its own (the series' spread is its inference,
    // summarised at the series' end): the estimates alone, with either simulator.
    char line[160];
    for (std::size_t i = 0; i < p; ++i) {
      // The name is padded to 14 characters but not cut, so a longer one pushes its value to the
      // right.
      std::snprintf(line, sizeof line, "  %-14s %14.6g\n", names[i].c_str(), b[i]);
      out += line;
    }
    out += "  standard errors: from the spread of the bootstrap replications\n";
  } else if (s.simulator_type != SimulatorType::ghk) {
    out += summary_table_hybrid(names, b) + limit_lines(names, notes.limits);
  } else {
    out += summary_table(names, b, r.covariance, StandardErrorKind::robust, notes);
    // The hint needs standard errors to qualify, and is pointless once extra draw sets have
    // measured the simulation noise.
    if (r.covariance.available && r.draw_sets == 0)
      out +=
          "  The standard errors hold the simulation draws fixed; --simulation-error K adds "
          "the draws' own noise\n";
  }
  if (r.lr) out += lr_test_line(*r.lr, -st.best.fstar);
  if (!l.gamma_estimated) out += "  gamma held at " + fmt("%.6g", st.mode.fixed_gamma) + "\n";
  if (!l.rho_e_estimated)
    out += l.rho_e_is_rho_x ? std::string("  rho_e equal to rho_x\n")
                            : "  rho_e held at " + fmt("%.6g", st.mode.fixed_rho) + "\n";
  // The emptiness test also protects the dereferences of lo and hi below, which would be end
  // iterators for an empty vector.
  if (st.mode.correct_underreporting && !st.data.reporting_rate.empty()) {
    const auto [lo, hi] =
        std::minmax_element(st.data.reporting_rate.begin(), st.data.reporting_rate.end());
    // The rates are compared unrounded: 0.8 throughout prints once, while 0.80001 and 0.80002
    // print as "0.8 to 0.8 by group".
    out += "  own choices corrected for underreporting: reporting rate " +
           (*lo == *hi ? fmt("%.4g", *lo)
                       : fmt("%.4g", *lo) + " to " + fmt("%.4g", *hi) + " by group (fixedeffects " +
                             std::to_string(s.fixedeffects) + ")") +
           "\n";
  }
  return out;
}

std::string bounds_summary(const BoundsSummary& b, double top) {
  std::string out =
      "Likelihood bounds on gamma: the values of gamma whose likelihood can reach the "
      "lower bound's maximum\n";
  if (b.lower) {
    out += "  lower end " + fmt("%.6g", *b.lower) + " (last bracket [" + fmt("%.6g", b.lower_lo) +
           ", " + fmt("%.6g", b.lower_hi) + "])\n";
  } else {
    out += "  lower end: found before the run was resumed (see the results file)\n";
  }
  if (!b.upper_searched) return out;
  // The flag takes precedence over a value in b.upper; with neither, no line is written for the
  // upper end.
  if (b.upper_above_top) {
    out += "  upper end above " + fmt("%.1f", top) + ", the top of the search\n";
  } else if (b.upper) {
    out += "  upper end " + fmt("%.6g", *b.upper) + " (last bracket [" + fmt("%.6g", b.upper_lo) +
           ", " + fmt("%.6g", b.upper_hi) + "])\n";
  }
  return out;
}

// With digits 3, "0.123456" becomes "0.123"; with digits -1 it becomes "0.1235".
std::string grid_value(const std::string& value, int digits) {
  if (value.empty()) return value;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // strtod must consume the whole cell, so text that merely starts with a number, such as "12
  // steps", is kept too.
  if (end == value.c_str() || *end != '\0') return value;  // a word, shown as it is
  return digits < 0 ? fmt("%.4f", v) : fmt(("%." + std::to_string(digits) + "g").c_str(), v);
}

std::string grid_summary(const std::string& title, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows) {
  // Each column as wide as its widest cell, two blanks apart; numbers right-aligned, a
  // column without a name (a note) left-aligned.
  std::vector<std::size_t> width(columns.size());
  // The header fixes the number of columns: cells beyond it are ignored, and a short row is filled
  // with blanks.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    width[c] = columns[c].size();
    for (const auto& r : rows)
      if (c < r.size()) width[c] = std::max(width[c], r[c].size());
  }
  // Must run after the widths are final: the padding is an unsigned difference and would wrap if a
  // cell were wider than its column. In a column of width 5, "0.5" gets two blanks of padding
  // after the two that separate columns.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string v = c < cells.size() ? cells[c] : "";
      const std::string pad(width[c] - v.size(), ' ');
      out += "  " + (columns[c].empty() ? v + pad : pad + v);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = title + "\n" + line(columns);
  for (const auto& r : rows) out += line(r);
  return out;
}

}  // namespace norv
