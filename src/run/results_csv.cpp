/*
 * Builds the header and rows of the table, splits a line back into fields and appends rows to the
 * file. csv_header and csv_line are tied only by position, so a column added to one must be added
 * at the same place in the other. append_csv_row does not compare an existing header with its
 * names; csv_header_problem does that and has to be called before the first append.
 */
#include "run/results_csv.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "run/results_file.h"

namespace norv {

namespace {

// Seventeen significant digits let a reader recover the same double; a missing value becomes an
// empty field, distinct from 0.
std::string number(const std::optional<double>& v) {
  if (!v) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", *v);
  return buf;
}

// A field with a separator, a quote or a line end is quoted, its quotes doubled.
std::string text_field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Wall-clock seconds to the millisecond, which is all a clock of a run can say.
std::string seconds(double s) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

std::string csv_path(const std::string& results_path) {
  return results_path + ".csv";
}

std::vector<std::string> csv_fields(const std::string& line) {
  // Starting with one field makes an empty line give one empty field, and a trailing comma gives
  // an empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A doubled quote must be tested before the single one, which would toggle twice and lose the
    // character: "a""b" reads as a"b.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string csv_header(const std::vector<std::string>& names) {
  std::string h =
      "mode,step,replication,bound,gamma_bound,above_search_top,fixed_gamma,fixed_rho_e,loglik";
  for (const std::string& n : names) {
    const std::string t = text_field(n);
    h += "," + t + "," + t + "_se," + t + "_se_robust," + t + "_se_sim," + t + "_se_total," + t +
         "_limit";
  }
  h += ",converged,reason,gradient_norm,predicted_gain,lr_test,lr_loglik_restricted,lr_statistic,"
       "lr_pvalue,nsim,simulator,rule,seed,evaluations,seconds\n";
  return h;
}

std::string csv_line(const CsvRow& r) {
  std::string l = text_field(r.mode) + "," + std::to_string(r.step) + "," +
                  std::to_string(r.replication) + "," + text_field(r.bound) + "," +
                  number(r.gamma_bound) + "," + (r.above_search_top ? "1" : "0") + "," +
                  number(r.fixed_gamma) + "," + number(r.fixed_rho_e) + "," + number(r.loglik);
  // A vector shorter than value yields empty fields instead of shifting the columns after it.
  auto at = [](const std::vector<std::optional<double>>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::nullopt;
  };
  // The length of value sets how many six-column blocks are written, so it must equal the number
  // of names given to csv_header.
  for (std::size_t i = 0; i < r.value.size(); ++i) {
    l += "," + number(r.value[i]) + "," + number(at(r.se, i)) + "," + number(at(r.se_robust, i)) +
         "," + number(at(r.se_sim, i)) + "," + number(at(r.se_total, i)) + "," +
         text_field(i < r.limit.size() ? r.limit[i] : std::string());
  }
  // converged has three states: empty when not set, otherwise 1 or 0.
  l += "," + std::string(r.converged ? (*r.converged ? "1" : "0") : "") + "," +
       text_field(r.reason) + "," + number(r.gradient_norm) + "," + number(r.predicted_gain) + "," +
       text_field(r.lr_test) + "," + number(r.lr_loglik_restricted) + "," + number(r.lr_statistic) +
       "," + number(r.lr_pvalue) + "," + std::to_string(r.nsim) + "," +
       std::string(1, letter(r.simulator)) + "," + std::string(1, letter(r.rule)) + "," +
       std::to_string(r.seed) + "," + std::to_string(r.evaluations) + "," + seconds(r.seconds) +
       "\n";
  return l;
}

std::string csv_header_problem(const std::string& path, const std::vector<std::string>& names) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0) return "";
  std::ifstream in(path, std::ios::binary);
  std::string first;
  std::getline(in, first);
  // getline drops the line feed, so it is put back before comparing; the binary mode keeps a
  // carriage return, so a header saved with CRLF ends does not match.
  if (first + "\n" == csv_header(names)) return "";
  return "Error: " + path +
         " holds rows of other columns (another model or data); rename or remove it, or "
         "name another results file in parm.dat";
}

WriteOutcome append_csv_row(const std::string& path, const std::vector<std::string>& names,
                            const CsvRow& row) {
  std::error_code ec;
  const bool fresh =
      !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
  // Header and first row go out in one append, so a failed write does not leave a header without
  // its row.
  const std::string text = (fresh ? csv_header(names) : std::string()) + csv_line(row);
  return append_results(path, OpenMode::append_or_create, text);
}

}  // namespace norv
