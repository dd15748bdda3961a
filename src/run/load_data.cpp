#include "run/load_data.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/layout.h"
#include "numerics/halton.h"
#include "numerics/rng.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/parmfile.h"
#include "run/timeutil.h"

namespace norv {

namespace {

// Nearest integer, halves away from zero: add 0.5 to a value >= 0, subtract 0.5 from a
// negative one, drop the fraction.
double round_half_away(double v) {
  return v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

// A value as the user wrote it, in the fewest digits that read back to it.
std::string number_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

bool file_exists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::exists(name, ec);
}

// Opens an existing file for reading; false when it cannot be opened (or is a directory).
bool open_for_reading(const std::string& name, std::ifstream& in) {
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) return false;
  in.open(name, std::ios::binary);
  return in.is_open();
}

// The largest number of friends: groups hold at most 11 members.
constexpr double kMaxFriends = 10.0;

// The name in messages, quoted so that blanks and an empty name show.
std::string quoted(const std::string& name) {
  return "'" + name + "'";
}

// Reads record `record` of a file of numbers. False at the end of the file; a value that
// is not a number, or a missing one (an empty field between commas, a null value, a slash
// before the last value), stops the run naming the file, the record and the position:
// these files have no optional values.
bool read_numbers(RecordReader& reader, std::span<double> out, const std::string& file,
                  std::size_t record) {
  const ReadStatus status = reader.read_reals(out);
  if (status == ReadStatus::end_of_file) return false;
  const std::string where = "Error: " + file + " record " + std::to_string(record) + ", value ";
  if (status == ReadStatus::bad_value) {
    fatal_stop(where + std::to_string(reader.bad_position()) + ": '" + reader.last_bad_text() +
               "' is not a number");
  }
  if (reader.first_unset() != 0) {
    fatal_stop(where + std::to_string(reader.first_unset()) +
               ": missing (an empty field or a slash before it); every value must be given");
  }
  return true;
}

// Rejects values the model cannot take, naming the record of the data file.
void check_data_record(std::span<const double> row, bool friends_column, long record) {
  const std::string where = "Error: data file record " + std::to_string(record) + ": ";
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (!std::isfinite(row[c])) {
      fatal_stop(where + "value " + std::to_string(c + 1) + " is " + number_text(row[c]) +
                 ", not a finite number");
    }
  }
  if (row[0] != 0.0 && row[0] != 1.0) {
    fatal_stop(where + "own choice is " + number_text(row[0]) + ", must be 0 or 1");
  }
  if (!(row[1] >= 0.0 && row[1] <= 1.0)) {
    fatal_stop(where + "friends' average is " + number_text(row[1]) + ", must be between 0 and 1");
  }
  if (friends_column && row[2] < 0.0) {
    fatal_stop(where + "number of friends is " + number_text(row[2]) + ", must not be negative");
  }
  if (friends_column && round_half_away(row[2]) > kMaxFriends) {
    fatal_stop(where + "number of friends is " + number_text(row[2]) +
               ", at most 10 allowed (groups of at most 11)");
  }
}

// Reads the nobs records of the data file into DAT (nobs x ncols, column by column).
// A line of names before the first record: every field a name (beginning with a letter or
// an underscore, or quoted), none a number. Read from the stream when it is there (the
// stream is then after it); otherwise the stream is left at its start.
std::vector<std::string> header_line(std::ifstream& in) {
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
  std::string line;
  while (std::getline(in, line) && line.find_first_not_of(" \t\r") == std::string::npos) {
  }
  std::vector<std::string> names;
  bool all_names = true;
  for (std::size_t i = 0; i < line.size() && all_names;) {
    if (separator(line[i])) {
      ++i;
      continue;
    }
    std::string field;
    if (line[i] == '"' || line[i] == '\'') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote) field.push_back(line[i++]);
      ++i;
    } else {
      const unsigned char first = static_cast<unsigned char>(line[i]);
      all_names = std::isalpha(first) != 0 || first == '_';
      while (i < line.size() && !separator(line[i])) field.push_back(line[i++]);
    }
    names.push_back(field);
  }
  if (!all_names || names.empty()) {
    in.clear();
    in.seekg(0);
    return {};
  }
  return names;
}

std::vector<double> read_data_file(const std::string& datafile, int nobs, int ncols,
                                   bool friends_column, const std::string& logfile,
                                   std::vector<std::string>& variable_names) {
  const std::string name = file_name(datafile);
  if (!file_exists(name)) fatal_stop("datafile not found: " + quoted(name));
  std::ifstream in;
  if (!open_for_reading(name, in)) {
    fatal_stop("Error: data file found, but cannot be opened: " + quoted(name));
  }
  const std::size_t n = static_cast<std::size_t>(nobs);
  const std::size_t nc = static_cast<std::size_t>(ncols);
  // A header line names the columns; the variables' names go to the summary and the table.
  const std::vector<std::string> names = header_line(in);
  variable_names.clear();
  if (names.size() == nc) {
    variable_names.assign(names.end() - (ncols - (friends_column ? 3 : 2)), names.end());
  } else if (!names.empty()) {
    warning_logged(logfile, "WARNING: the header line of the data file " + quoted(name) +
                                " names " + std::to_string(names.size()) +
                                " columns, the records hold " + std::to_string(nc) +
                                ": the names are not used");
  }
  // Rows are gathered as they are read, so a short file never costs the full allocation.
  std::vector<double> rows;
  std::vector<double> row(nc);
  RecordReader reader(in);
  // The fewest and most values found after the announced ones on a record's last line.
  std::size_t fewest_more = std::numeric_limits<std::size_t>::max();
  std::size_t most_more = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!read_numbers(reader, row, "data file", i + 1)) {
      fatal_stop("Error: Data file has too few records: " + std::to_string(i) + " read, nobs is " +
                 std::to_string(nobs));
    }
    check_data_record(row, friends_column, static_cast<long>(i + 1));
    rows.insert(rows.end(), row.begin(), row.end());
    const std::size_t more = reader.values_left_on_line();
    fewest_more = std::min(fewest_more, more);
    most_more = std::max(most_more, more);
  }
  // A column of the number of friends that the settings do not announce would be read as
  // the first variable, every variable shifted by one: every record then holds more values
  // than announced. Values after the announced ones on only some records are ignored.
  if (!friends_column && n > 0 && fewest_more > 0) {
    const std::string held = (fewest_more == most_more ? "" : "at least ") +
                             std::to_string(nc + fewest_more) + " values";
    fatal_stop("Error: every record of the data file holds " + held + ", but parm.dat announces " +
               std::to_string(nc) + " (own choice, friends' average and " +
               std::to_string(ncols - 2) +
               " variables, no column of the number of friends since maxgroupsize is 1 or "
               "more); for a data file with that column set maxgroupsize to 0");
  }
  // Records after the first nobs are not used; the user is told how many there are,
  // counted cheaply as the remaining non-blank lines.
  std::size_t unused = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) ++unused;
  }
  if (unused > 0) {
    warning_logged(logfile, "Note: using the first " + std::to_string(n) + " of " +
                                std::to_string(n + unused) + " records of the data file " +
                                quoted(name) + " (nobs is " + std::to_string(nobs) + ")");
  }
  std::vector<double> dat(n * nc);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < nc; ++c) dat[c * n + i] = rows[i * nc + c];
  }
  return dat;
}

void make_draws(RunState& st, const LoadSettings& ls) {
  const int mg = st.settings.maxgroupsize;
  const int nsim = st.settings.nsim;
  const std::size_t m = static_cast<std::size_t>(mg);
  const std::size_t ns = static_cast<std::size_t>(nsim);
  st.u.assign(m * ns, 0.0);
  const std::string name = file_name(ls.ufile);
  if (!ls.load_draws) {
    const double r = runif0d(st.rng);
    const std::vector<double> h = rhalt(nsim, mg, r);  // nsim x maxgroupsize
    for (std::size_t j = 0; j < ns; ++j) {
      for (std::size_t k = 0; k < m; ++k) st.u[j * m + k] = h[k * ns + j];
    }
    std::vector<Record> records(ns);
    for (std::size_t j = 0; j < ns; ++j) {
      records[j].reals(std::span<const double>(st.u).subspan(j * m, m));
    }
    // A file of draws that cannot be created is simply not written.
    if (!name.empty()) write_records(name, OpenMode::create, records);
    return;
  }
  if (!file_exists(name)) fatal_stop("Error: ufile not found: " + quoted(name));
  std::ifstream in;
  if (!open_for_reading(name, in)) {
    fatal_stop("Error: ufile found but could not be opened: " + quoted(name));
  }
  RecordReader reader(in);
  for (std::size_t j = 0; j < ns; ++j) {
    std::span<double> col = std::span<double>(st.u).subspan(j * m, m);
    if (!read_numbers(reader, col, "ufile", j + 1)) {
      fatal_stop("Error: ufile has too few records: " + std::to_string(j) + " read, nsim is " +
                 std::to_string(nsim));
    }
    // The simulators take every draw as a probability in (0, 1].
    for (double v : col) {
      if (!(v > 0.0 && v <= 1.0)) {
        fatal_stop("Error: ufile record " + std::to_string(j + 1) + " holds draw " +
                   number_text(v) + ", must be greater than 0 and at most 1");
      }
    }
  }
}

// The run's arrays must fit in memory. Sizes in parm.dat that cannot (a mistyped nvar of
// 2000000000, say) are refused before anything is allocated, with the sizes named.
void check_run_fits_in_memory(const Settings& g, bool friends_column) {
  const double nobs = g.nobs, nvar = g.nvar, nsim = g.nsim;
  // The data matrix as read and its columns, the standardised copy and the indices of an
  // estimation; the draws for the largest group, their per-coordinate copy and the
  // simulators' per-draw workspace.
  const double values =
      nobs * (2.0 * (nvar + (friends_column ? 3 : 2)) + nvar + 12.0) + 11.0 * nsim * 8.0;
  const double bytes = 8.0 * values;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  const double memory = pages > 0 && page_size > 0 ? static_cast<double>(pages) * page_size : 0.0;
  if (memory > 0.0 && bytes > memory) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1e9);
    fatal_stop_logged(g.logfile, "Error in parm.dat: nobs " + std::to_string(g.nobs) + ", nvar " +
                                     std::to_string(g.nvar) + " and nsim " +
                                     std::to_string(g.nsim) + " need about " + text +
                                     " GB of memory, more than this machine has");
  }
}

void load_fresh(RunState& st) {
  const LoadSettings ls = read_parm_file(st);
  st.datafile = file_name(ls.datafile);
  Settings& g = st.settings;
  const bool friends_column = ls.parm_maxgroupsize < 1;
  check_run_fits_in_memory(g, friends_column);
  const int nobs = g.nobs;
  const int nvar = g.nvar;
  const int ncols = nvar + (friends_column ? 3 : 2);
  std::vector<double> dat =
      read_data_file(ls.datafile, nobs, ncols, friends_column, g.logfile, st.variable_names);

  if (g.bootstrap) resample(st, dat, nobs, ncols, ls.load_draws, ls.bootfile);

  const std::size_t n = static_cast<std::size_t>(nobs);
  auto col = [&](int c) { return dat.begin() + static_cast<std::ptrdiff_t>((c - 1) * n); };
  st.y.assign(col(1), col(1) + static_cast<std::ptrdiff_t>(n));
  st.ygroup.assign(col(2), col(2) + static_cast<std::ptrdiff_t>(n));
  st.nfriends.assign(n, 0);
  const int first_x = friends_column ? 4 : 3;
  st.x.assign(col(first_x), col(first_x) + static_cast<std::ptrdiff_t>(n * nvar));
  if (friends_column) {
    int largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Counts are non-negative (checked on reading); a huge count only has to stay huge
      // enough to fail the group-size limit below.
      const double count = std::min(round_half_away(dat[2 * n + i]), 1.0e6);
      st.nfriends[i] = static_cast<int>(count);
      largest = std::max(largest, st.nfriends[i]);
    }
    g.maxgroupsize = 1 + largest;
  } else {
    std::fill(st.nfriends.begin(), st.nfriends.end(), g.maxgroupsize - 1);
  }
  if (g.maxgroupsize > kMaxGroupSize) fatal_stop("maxgroupsize > 11, not allowed");

  st.yint.resize(n);
  st.ygint.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    st.yint[i] = static_cast<int>(round_half_away(st.y[i]));
    st.ygint[i] = static_cast<int>(round_half_away(st.nfriends[i] * st.ygroup[i]));
  }
  st.reporting_rate.assign(n, 0.0);
  // The vector of the first step's layout.
  st.mode = ModeState::fresh(g, st.tuning);
  st.bstar.assign(param_layout(g, st.mode).npar(), 0.0);

  make_draws(st, ls);
}

}  // namespace

void resample(RunState& st, std::vector<double>& dat, int nobs, int ncols, bool load,
              const std::string& bootfile) {
  const std::size_t n = nobs > 0 ? static_cast<std::size_t>(nobs) : 0;
  const std::size_t nc = ncols > 0 ? static_cast<std::size_t>(ncols) : 0;
  std::vector<std::int32_t> idx(n);
  const std::string name = file_name(bootfile);
  if (!load) {
    randint(st.rng, idx);
    std::vector<Record> records(n);
    for (std::size_t i = 0; i < n; ++i) records[i].integer(idx[i]);
    if (!name.empty()) write_records(name, OpenMode::create, records);
  } else {
    if (!file_exists(name)) fatal_stop("Error: bootfile not found: " + quoted(name));
    std::ifstream in;
    if (!open_for_reading(name, in)) {
      fatal_stop("Error: bootfile found but could not be opened: " + quoted(name));
    }
    RecordReader reader(in);
    for (std::size_t i = 0; i < n; ++i) {
      double v = 0.0;
      if (!read_numbers(reader, std::span<double>(&v, 1), "bootfile", i + 1)) {
        fatal_stop("Error: bootfile does not contain enough records: " + std::to_string(i) +
                   " read, nobs is " + std::to_string(nobs));
      }
      // Only whole numbers naming a row of the data may index it.
      if (!(v >= 1.0 && v <= static_cast<double>(n) && v == std::trunc(v))) {
        fatal_stop("Error: bootfile record " + std::to_string(i + 1) + " holds row number " +
                   number_text(v) + ", must be between 1 and nobs");
      }
      idx[i] = static_cast<std::int32_t>(v);
    }
  }
  std::vector<double> work(n * nc);
  for (std::size_t c = 0; c < nc; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      work[c * n + i] = dat[c * n + static_cast<std::size_t>(idx[i] - 1)];
    }
  }
  dat = std::move(work);
}

void load_data(RunState& st, bool may_resume) {
  std::error_code ec;
  st.resume_from_checkpoint = may_resume && std::filesystem::exists("check.dat", ec);
  // The lock (check.lock) is the program's, taken before this run was started.
  if (st.resume_from_checkpoint) {
    load_checkpoint(st);
  } else {
    st.run_started = static_cast<std::int64_t>(std::time(nullptr));
    load_fresh(st);
  }
  if (st.settings.search_method == 'S') read_parmsa(st);
  // The annealing starts at parmsa.dat's temperature (a resumed one at its saved one).
  st.mode.temperature = st.tuning.t;
}

}  // namespace norv
