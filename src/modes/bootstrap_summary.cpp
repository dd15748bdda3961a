/*
 * Reads the results table back from disk and condenses the rows of one bootstrap series into a
 * text summary. bootstrap_summary loads the whole file, groups the rows from the series' start
 * offset on, looks for an earlier point estimate to compare with, and for each group and column
 * passes the numeric cells to bootstrap_stats and lays the results out as an aligned table. Groups
 * and the original row are pointers into the Table, which must stay unchanged while they are in
 * use. Missing values travel as empty optionals and are shown as a dash.
 */
#include "modes/bootstrap_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "core/plan.h"
#include "modes/modes.h"
#include "run/results_csv.h"

namespace norv {

namespace {

constexpr double kZ975 = 1.959963984540054;  // the normal's 97.5% point
constexpr double kAlpha = 0.025;             // each tail of a 95% interval

// The whole text must be one finite number: an empty cell, "12abc" and "nan" all give none, so
// such cells drop out of the statistics instead of counting as zero.
std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string shown(const std::optional<double>& v) {
  if (!v) return "-";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", *v);
  return buf;
}

std::string interval(const std::optional<double>& lo, const std::optional<double>& hi) {
  if (!lo || !hi) return "-";
  return "[" + shown(lo) + ", " + shown(hi) + "]";
}

// The table as read back: its header and its rows with where each begins.
struct Table {
  std::vector<std::string> header;
  struct Row {
    std::int64_t offset;
    std::vector<std::string> fields;
  };
  std::vector<Row> rows;

  // A column the header lacks, a row too short to reach it and an empty cell all give "", so
  // callers cannot tell them apart.
  std::string field(const Row& r, const std::string& name) const {
    for (std::size_t i = 0; i < header.size() && i < r.fields.size(); ++i)
      if (header[i] == name) return r.fields[i];
    return "";
  }
};

Table read_table(const std::string& path) {
  // Binary mode keeps positions in text equal to byte offsets in the file, which
  // series.table_start is compared with; newline translation would shift them.
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  Table t;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline is still read; at then passes the end and the loop stops.
    // Lines are cut before their fields are parsed, so a record has to fit on one line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (t.header.empty()) {
      t.header = csv_fields(line);
    } else if (!line.empty()) {
      t.rows.push_back({static_cast<std::int64_t>(at), csv_fields(line)});
    }
    at = end + 1;
  }
  return t;
}

// The rows of one estimate of the series' analysis (a point series has one group; the
// steps of another analysis are groups of their own), as norv-replicate groups them.
struct Group {
  std::string label;
  // Pointers into Table::rows, valid only while that vector is neither changed nor destroyed.
  std::vector<const Table::Row*> rows;
};

// Groups come out in the order in which their labels first appear; the map only finds a label's
// position. A row with step 2 and fixed_gamma 0.5 is labelled "step=2 fixed_gamma=0.5", and rows
// with none of the three columns filled share the empty label.
std::vector<Group> series_groups(const Table& t, std::int64_t start) {
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (const Table::Row& r : t.rows) {
    if (r.offset < start || t.field(r, "mode") != "bootstrap") continue;
    std::string label;
    for (const char* k : {"step", "fixed_gamma", "fixed_rho_e"}) {
      const std::string v = t.field(r, k);
      if (!v.empty()) label += std::string(label.empty() ? "" : " ") + k + "=" + v;
    }
    const auto [it, added] = index.emplace(label, groups.size());
    if (added) groups.push_back({label, {}});
    groups[it->second].rows.push_back(&r);
  }
  return groups;
}

// The estimate on the original sample: the last point estimate the table holds before the
// series, made with the same draws count, simulator and rule (the same model columns the
// table's header guarantees).
const Table::Row* original_row(const Table& t, std::int64_t start, const Settings& s) {
  const Table::Row* found = nullptr;
  for (const Table::Row& r : t.rows) {
    // Rows are held in file order, so the first one at or past the start ends the search. The loop
    // does not stop at a match, which is how the latest matching row wins.
    if (r.offset >= start) break;
    if (t.field(r, "mode") == "point" && t.field(r, "nsim") == std::to_string(s.nsim) &&
        t.field(r, "simulator") == std::string(1, letter(s.simulator_type)) &&
        t.field(r, "rule") == std::string(1, letter(s.equilibrium_type)))
      found = &r;
  }
  return found;
}

// The first pass finds each column's widest cell, the second pads to it: the first column is
// aligned left, the others right. The padding cannot go negative because the width is a maximum
// over the same cells.
std::string table_text(const std::vector<std::vector<std::string>>& cells) {
  std::vector<std::size_t> width;
  for (const auto& r : cells)
    for (std::size_t c = 0; c < r.size(); ++c) {
      if (width.size() <= c) width.push_back(0);
      width[c] = std::max(width[c], r[c].size());
    }
  std::string out;
  for (const auto& r : cells) {
    std::string line;
    for (std::size_t c = 0; c < r.size(); ++c) {
      const std::string pad(width[c] - r[c].size(), ' ');
      line += "  " + (c == 0 ? r[c] + pad : pad + r[c]);
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

// The values must be in ascending order. With 99 values and p = 0.025, h is 2.5 and the result
// lies midway between the second and third smallest.
std::optional<double> bootstrap_quantile(const std::vector<double>& s, double p) {
  const std::size_t n = s.size();
  if (n == 0) return std::nullopt;
  const double h = (static_cast<double>(n) + 1.0) * p;
  // These two exits keep the indices below in range: after them 1 < h < n, so s[lo] exists. With
  // 20 values the 2.5% point has h = 0.525 and gives the smallest, the 97.5% point h = 20.475 and
  // gives the largest.
  if (h <= 1.0) return s.front();
  if (h >= static_cast<double>(n)) return s.back();
  const auto lo = static_cast<std::size_t>(std::floor(h));
  return s[lo - 1] + (h - static_cast<double>(lo)) * (s[lo] - s[lo - 1]);
}

BootstrapStats bootstrap_stats(std::optional<double> original, std::vector<double> reps) {
  BootstrapStats b;
  // Values that are not finite go first: a NaN would spoil the sums and break the ordering
  // std::sort needs. n counts what is left.
  reps.erase(std::remove_if(reps.begin(), reps.end(), [](double v) { return !std::isfinite(v); }),
             reps.end());
  b.n = reps.size();
  if (original && std::isfinite(*original)) b.estimate = original;
  // The divisor n - 1 needs two values. A single replicate leaves the standard error empty, while
  // both percentile ends equal that replicate.
  if (b.n >= 2) {
    double sum = 0.0;
    for (double v : reps) sum += v;
    const double mean = sum / static_cast<double>(b.n);
    double squares = 0.0;
    for (double v : reps) squares += (v - mean) * (v - mean);
    b.se = std::sqrt(squares / static_cast<double>(b.n - 1));
    if (b.estimate) {
      b.normal_lo = *b.estimate - kZ975 * *b.se;
      b.normal_hi = *b.estimate + kZ975 * *b.se;
    }
  }
  std::sort(reps.begin(), reps.end());
  b.pct_lo = bootstrap_quantile(reps, kAlpha);
  b.pct_hi = bootstrap_quantile(reps, 1.0 - kAlpha);
  return b;
}

std::string bootstrap_summary(const Settings& s, const SampleData& data, const Series& series,
                              std::uint64_t seed) {
  const std::string path = csv_path(file_name(s.resultfile));
  const Table t = read_table(path);
  const std::vector<Group> groups = series_groups(t, series.table_start);
  std::size_t rows = 0;
  for (const Group& group : groups) rows += group.rows.size();
  std::string out = "Bootstrap: " + std::to_string(rows) + " replication" + (rows == 1 ? "" : "s") +
                    " (the rows of mode bootstrap in " + path + "), seed " + std::to_string(seed) +
                    "\n";
  // Only a series of point estimates has an estimate on the original sample to compare.
  const bool point = AnalysisPlan(s).mode() == Mode::point;
  const Table::Row* original = point ? original_row(t, series.table_start, s) : nullptr;
  if (original != nullptr) {
    // Counts data rows from 1, without the header. The loop ends because original points into
    // t.rows.
    std::size_t row = 1;
    while (&t.rows[row - 1] != original) ++row;
    out += "  estimate on the original sample: the point estimate in row " + std::to_string(row) +
           " of " + path + "\n";
  } else if (point) {
    out += "  no estimate on the original sample in " + path +
           " (run norv with bootstrap F into the same results file first): no normal interval\n";
  }
  std::vector<std::string> names = column_names(s, data);
  names.push_back("gamma_bound");  // the ends of a bounds search
  for (const Group& group : groups) {
    if (groups.size() > 1) out += "  " + group.label + "\n";
    std::vector<std::vector<std::string>> cells{{"parameter", "estimate", "bootstrap SE",
                                                 "normal 95% interval", "percentile 95% interval",
                                                 "replications"}};
    for (const std::string& name : names) {
      // Each column collects its own replicates, so the replication counts can differ between
      // parameters. A column without a number in the group is left out, which lets gamma_bound be
      // appended to the names in every run.
      std::vector<double> reps;
      for (const Table::Row* r : group.rows)
        if (const auto v = number(t.field(*r, name))) reps.push_back(*v);
      if (reps.empty()) continue;
      const BootstrapStats b = bootstrap_stats(
          original != nullptr ? number(t.field(*original, name)) : std::nullopt, reps);
      cells.push_back({name, shown(b.estimate), shown(b.se), interval(b.normal_lo, b.normal_hi),
                       interval(b.pct_lo, b.pct_hi), std::to_string(b.n)});
    }
    out += table_text(cells);
  }
  return out;
}

}  // namespace norv
