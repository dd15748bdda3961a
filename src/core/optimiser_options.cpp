/*
 * Checks the optimisers' option records and returns the first broken rule as a sentence, or an
 * empty string when there is none. Fields are tested in a fixed order, so a record with several
 * faults reports one at a time. The line search's checks are shared: they run alone under their
 * own record name, or last within the DFP check under a nested one. Nothing is thrown or changed
 * here; the caller has to look at the returned text.
 */
#include "core/optimiser_options.h"

#include <cmath>
#include <cstdio>

namespace norv {

namespace {

// Integer fields come through here as doubles: ten significant digits print any 32-bit int in
// full, so 0 reads "0" and 2147483647 keeps all its digits.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// "<record>.<field> is <value>: it <rule>".
std::string problem(const std::string& record, const std::string& field, double value,
                    const std::string& rule) {
  return record + "." + field + " is " + number(value) + ": it " + rule;
}

// The first element of a per-coordinate array outside its range, or a wrong length.
std::string array_problem(const std::string& record, const char* field, std::span<const double> v,
                          std::size_t n, bool (*ok)(double), const char* rule) {
  // The length is settled first, so the loop below can index v up to n. The reported index is
  // 0-based: a NaN in the third lower bound reads "SaOptions.lb[2] is nan: it must be finite".
  if (v.size() != n)
    return record + "." + field + " has " + std::to_string(v.size()) +
           " elements: it must have one per coordinate (" + std::to_string(n) + ")";
  for (std::size_t i = 0; i < n; ++i)
    if (!ok(v[i]))
      return problem(record, std::string(field) + "[" + std::to_string(i) + "]", v[i], rule);
  return "";
}

std::string line_search_problem(const std::string& record, const LineSearchOptions& o,
                                std::size_t n) {
  // The window is optional, and without one its checks are skipped. With n = 0 any coordinate is
  // refused, since none is below 0.
  if (o.window) {
    const BracketWindow& w = *o.window;
    if (w.coordinate >= n)
      return record + ".window.coordinate is " + std::to_string(w.coordinate) +
             ": it must be below the point's length (" + std::to_string(n) + ")";
    if (!std::isfinite(w.lower)) return problem(record, "window.lower", w.lower, "must be finite");
    if (!std::isfinite(w.upper)) return problem(record, "window.upper", w.upper, "must be finite");
    // Equal ends are refused too: 1 and 1 give "window.lower is 1: it must be below window.upper
    // (1)".
    if (!(w.lower < w.upper))
      return problem(record, "window.lower", w.lower,
                     "must be below window.upper (" + number(w.upper) + ")");
  }
  // The floating-point ranges are written as a negated comparison because a comparison with NaN is
  // false: !(x > 0.0) refuses a NaN, where x <= 0.0 would let it through. An infinity passes
  // unless isfinite is asked for as well.
  if (!(o.first_step > 0.0)) return problem(record, "first_step", o.first_step, "must be positive");
  if (!(o.step_increment > 0.0))
    return problem(record, "step_increment", o.step_increment, "must be positive");
  if (o.flat_limit < 1) return problem(record, "flat_limit", o.flat_limit, "must be at least 1");
  if (!(o.first_expansion > 0.0))
    return problem(record, "first_expansion", o.first_expansion, "must be positive");
  if (o.expansion_limit < 0)
    return problem(record, "expansion_limit", o.expansion_limit, "must be at least 0");
  if (!(o.relative_tolerance >= 0.0))
    return problem(record, "relative_tolerance", o.relative_tolerance, "must be at least 0");
  if (!(o.absolute_tolerance > 0.0))
    return problem(record, "absolute_tolerance", o.absolute_tolerance, "must be positive");
  if (o.max_iterations < 1)
    return problem(record, "max_iterations", o.max_iterations, "must be at least 1");
  return "";
}

bool finite(double v) {
  return std::isfinite(v);
}

bool finite_non_negative(double v) {
  return std::isfinite(v) && v >= 0.0;
}

}  // namespace

std::string line_search_options_error(const LineSearchOptions& o, std::size_t n) {
  return line_search_problem("LineSearchOptions", o, n);
}

std::string dfp_options_error(const DfpOptions& o, std::size_t n) {
  const std::string r = "DfpOptions";
  // Only NaN is refused, as no objective value would ever compare below it; a negative value or an
  // infinity is a legal stop value.
  if (std::isnan(o.dfpstop)) return problem(r, "dfpstop", o.dfpstop, "must be a number");
  if (o.max_iterations < 1)
    return problem(r, "max_iterations", o.max_iterations, "must be at least 1");
  // Zero is not allowed here, unlike in the line search: the convergence test is a strict "less
  // than", and with a zero tolerance its right side would be 0, which an absolute difference is
  // never below.
  if (!(o.relative_tolerance > 0.0))
    return problem(r, "relative_tolerance", o.relative_tolerance, "must be positive");
  if (!(o.eps >= 0.0)) return problem(r, "eps", o.eps, "must be at least 0");
  if (!(std::isfinite(o.stpmx) && o.stpmx > 0.0))
    return problem(r, "stpmx", o.stpmx, "must be positive and finite");
  // The prefix makes a nested fault read as, for example, "DfpOptions.line_search.flat_limit is 0:
  // it must be at least 1".
  return line_search_problem(r + ".line_search", o.line_search, n);
}

std::string sa_options_error(const SaOptions& o, std::size_t n) {
  const std::string r = "SaOptions";
  // Both ends are excluded: a factor of 1 would never lower the temperature, and 0 would drop it
  // to nothing after one stage.
  if (!(o.rt > 0.0 && o.rt < 1.0))
    return problem(r, "rt", o.rt, "must be greater than 0 and less than 1");
  if (!(o.eps > 0.0)) return problem(r, "eps", o.eps, "must be positive");
  if (o.ns < 1) return problem(r, "ns", o.ns, "must be at least 1");
  if (o.nt < 1) return problem(r, "nt", o.nt, "must be at least 1");
  if (o.nhist < 1) return problem(r, "nhist", o.nhist, "must be at least 1");
  if (o.maxevl < 1) return problem(r, "maxevl", o.maxevl, "must be at least 1");
  if (std::string e = array_problem(r, "lb", o.lb, n, finite, "must be finite"); !e.empty())
    return e;
  if (std::string e = array_problem(r, "ub", o.ub, n, finite, "must be finite"); !e.empty())
    return e;
  // Runs after both arrays are known to have n finite elements, so each pair can be indexed and
  // compared. Equal bounds are refused, so a coordinate cannot be pinned by giving it a box of no
  // width.
  for (std::size_t i = 0; i < n; ++i)
    if (!(o.lb[i] < o.ub[i]))
      return problem(r, "lb[" + std::to_string(i) + "]", o.lb[i],
                     "must be below ub[" + std::to_string(i) + "] (" + number(o.ub[i]) + ")");
  if (std::string e = array_problem(r, "vmfactor", o.vmfactor, n, finite_non_negative,
                                    "must be finite and at least 0");
      !e.empty())
    return e;
  if (std::isnan(o.dfpstop)) return problem(r, "dfpstop", o.dfpstop, "must be a number");
  return "";
}

// Takes no length, since no field here depends on the point's size. Zero is legal for max_steps
// and halvings, but not for tolerance.
std::string polish_options_error(const PolishOptions& o) {
  const std::string r = "PolishOptions";
  if (!(o.start_gain >= 0.0)) return problem(r, "start_gain", o.start_gain, "must be at least 0");
  if (!(o.tolerance > 0.0)) return problem(r, "tolerance", o.tolerance, "must be positive");
  if (o.max_steps < 0) return problem(r, "max_steps", o.max_steps, "must be at least 0");
  if (o.halvings < 0) return problem(r, "halvings", o.halvings, "must be at least 0");
  return "";
}

}  // namespace norv
