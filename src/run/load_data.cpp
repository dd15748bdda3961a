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

#include "core/plan.h"
#include "numerics/halton.h"
#include "numerics/rng.h"
#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/number_file.h"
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

// The largest number of friends.
constexpr double kMaxFriends = kMaxGroupSize - 1;

// The name in messages, quoted so that blanks and an empty name show.
std::string quoted(const std::string& name) {
  return "'" + name + "'";
}

// Opens an input file, or stops with the message for a missing file or one that cannot be
// opened, followed by the name.
void open_input(const std::string& name, std::ifstream& in, const std::string& not_found,
                const std::string& not_opened) {
  if (!file_exists(name)) fatal_stop(not_found + ": " + quoted(name));
  if (!open_for_reading(name, in)) fatal_stop(not_opened + ": " + quoted(name));
}

// What parm.dat says the data file holds.
struct DataFileShape {
  std::string name;  // the file's name
  std::string logfile;
  int nobs = 0;
  int nvar = 0;
  bool friends_column = false;
  int friends = 0;  // every observation's number of friends when there is no such column
  std::size_t ncols() const { return static_cast<std::size_t>(nvar + (friends_column ? 3 : 2)); }
};

std::string variables_text(int n) {
  return std::to_string(n) + (n == 1 ? " variable" : " variables");
}

// The data file's records for messages: what they hold and, when every line holds another
// number of values, which setting of parm.dat would fit the file.
NumberFileKind data_kind(const DataFileShape& d) {
  NumberFileKind k;
  k.what = "data file";
  k.name = d.name;
  k.contents = std::string("own choice, friends' average") +
               (d.friends_column ? ", number of friends" : "") + " and " + variables_text(d.nvar);
  const std::size_t n = d.ncols();
  const std::size_t fixed = d.friends_column ? 3 : 2;
  const bool column = d.friends_column;
  k.advice = [n, fixed, column](std::size_t m) -> std::string {
    if (m <= fixed) return "";
    const std::string nvar = "set nvar to " + std::to_string(m - fixed);
    if (!column && m == n + 1)
      return "for a data file with a column of the number of friends after the friends' "
             "average, set maxgroupsize to 0 (it is 1 or more, so no such column is read); "
             "otherwise " +
             nvar;
    if (column && m + 1 == n)
      return nvar +
             ", or, for a data file without the column of the number of friends (read since "
             "maxgroupsize is 0), set maxgroupsize to the group size";
    return nvar + ", the variables these lines hold";
  };
  return k;
}

// Rejects values the model cannot take, naming the record of the data file.
void check_data_record(std::span<const double> row, bool friends_column,
                       const std::string& record) {
  const std::string where = "Error: data file " + record + ": ";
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
  if (!friends_column) return;
  const std::string friends = "number of friends is " + number_text(row[2]);
  if (row[2] < 0.0) fatal_stop(where + friends + ", must not be negative");
  if (row[2] != std::trunc(row[2])) fatal_stop(where + friends + ", must be a whole number");
  if (row[2] > kMaxFriends)
    fatal_stop(where + friends + ", at most 10 allowed (groups of at most 11)");
}

// A line of names before the first record: every field a name (beginning with a letter or
// an underscore, or quoted), none a number. Read from the stream when it is there (the
// stream is then after it, and `lines` counts the lines it took, blank ones before it
// included); otherwise the stream is left where it was.
std::vector<std::string> header_line(std::istream& in, long& lines) {
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
  const std::streampos start = in.tellg();
  lines = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++lines;
    if (line.find_first_not_of(" \t\r") != std::string::npos) break;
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
    in.seekg(start);
    lines = 0;
    return {};
  }
  return names;
}

// The header's names of the variables, once the first record has shown what the records
// hold: used when the header names every column.
void use_header(const std::vector<std::string>& names, const DataFileShape& d,
                std::vector<std::string>& variable_names, Progress& progress) {
  variable_names.clear();
  const std::size_t nc = d.ncols();
  if (names.size() == nc) {
    variable_names.assign(names.end() - d.nvar, names.end());
  } else if (!names.empty()) {
    warning_logged(progress, d.logfile,
                   "WARNING: the header line of the data file " + quoted(d.name) + " names " +
                       std::to_string(names.size()) + " columns, the records hold " +
                       std::to_string(nc) + ": the names are not used");
  }
}

// A friends' average is a count of friends choosing 1 over the number of friends; one off
// that grid (beyond what writing it to two decimals explains) is rounded to the nearest
// count, which the user is told once, with the first such record.
class FriendsGrid {
 public:
  void check(std::span<const double> row, int friends, const std::string& record) {
    const double count = friends * row[1];
    if (std::fabs(count - round_half_away(count)) <= kTolerance) return;
    if (++off_ == 1) {
      first_ = record + " has the average " + number_text(row[1]) + " with " +
               std::to_string(friends) + " friends, used as " +
               number_text(round_half_away(count)) + " of " + std::to_string(friends) +
               " choosing 1";
    }
  }
  void tell(const DataFileShape& d, Progress& progress) const {
    if (off_ == 0) return;
    warning_logged(progress, d.logfile,
                   "WARNING: " + std::to_string(off_) + (off_ == 1 ? " record" : " records") +
                       " of the data file " + quoted(d.name) + (off_ == 1 ? " holds" : " hold") +
                       " a friends' average that is not a whole number of friends over the "
                       "number of friends; the first, " +
                       first_);
  }

 private:
  static constexpr double kTolerance = 0.05;  // in friends: two decimals of 1/7 are 0.035 off
  long off_ = 0;
  std::string first_;
};

// Records after the first nobs are not used; the user is told how many lines follow them.
void note_unused(std::istream& in, const DataFileShape& d, const NumberFile& file,
                 Progress& progress) {
  std::size_t unused = 0;
  in.clear();
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) ++unused;
  }
  if (unused == 0) return;
  const std::string n = std::to_string(d.nobs);
  const std::string tail = " of the data file " + quoted(d.name) + " (nobs is " + n + ")";
  warning_logged(progress, d.logfile,
                 file.spans_lines() ? "Note: using the first " + n + " records" + tail + "; " +
                                          std::to_string(unused) + " more lines follow them"
                                    : "Note: using the first " + n + " of " +
                                          std::to_string(d.nobs + unused) + " records" + tail);
}

// Reads the nobs records of the data file into DAT (nobs x ncols, column by column).
std::vector<double> read_data_file(const DataFileShape& d, std::vector<std::string>& variable_names,
                                   Progress& progress) {
  std::ifstream in;
  open_input(d.name, in, "datafile not found", "Error: data file found, but cannot be opened");
  const std::size_t n = static_cast<std::size_t>(d.nobs);
  const std::size_t nc = d.ncols();
  const NumberFileKind kind = data_kind(d);
  skip_byte_order_mark(in, kind);
  // A header line names the columns; the variables' names go to the summary and the table.
  long header_lines = 0;
  const std::vector<std::string> names = header_line(in, header_lines);
  NumberFile file(in, kind, nc, header_lines);
  // Rows are gathered as they are read, so a short file never costs the full allocation.
  std::vector<double> rows;
  std::vector<double> row(nc);
  FriendsGrid grid;
  for (std::size_t i = 0; i < n; ++i) {
    if (!file.read(row)) {
      fatal_stop("Error: Data file has too few records: " + std::to_string(i) + " read, nobs is " +
                 std::to_string(d.nobs) + file.unfinished());
    }
    const std::string record = file.last_record();
    check_data_record(row, d.friends_column, record);
    grid.check(row, d.friends_column ? static_cast<int>(row[2]) : d.friends, record);
    if (i == 0) use_header(names, d, variable_names, progress);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  grid.tell(d, progress);
  note_unused(in, d, file, progress);
  std::vector<double> dat(n * nc);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < nc; ++c) dat[c * n + i] = rows[i * nc + c];
  }
  return dat;
}

// Draws for groups of up to m members: one record of m draws for each simulation.
NumberFileKind draws_kind(const std::string& name, std::size_t m) {
  NumberFileKind k;
  k.what = "ufile";
  k.name = name;
  k.contents = "a draw for each member of the largest group, of " + std::to_string(m);
  k.advice = [](std::size_t) {
    return std::string(
        "the draws were made for smaller groups; set load_draws to F in parm.dat to make new "
        "ones");
  };
  k.wider_lines = true;
  return k;
}

// Reads the nsim records of the file of draws into u (sized already), one column of u a
// record; a note through progress when its lines hold more draws than a group uses.
void read_draws(const Settings& s, const std::string& name, std::vector<double>& u,
                Progress& progress) {
  const std::size_t m = static_cast<std::size_t>(s.maxgroupsize);
  const std::size_t ns = static_cast<std::size_t>(s.nsim);
  std::ifstream in;
  open_input(name, in, "Error: ufile not found", "Error: ufile found but could not be opened");
  const NumberFileKind kind = draws_kind(name, m);
  skip_byte_order_mark(in, kind);
  NumberFile file(in, kind, m);
  for (std::size_t j = 0; j < ns; ++j) {
    std::span<double> col = std::span<double>(u).subspan(j * m, m);
    if (!file.read(col)) {
      fatal_stop("Error: ufile has too few records: " + std::to_string(j) + " read, nsim is " +
                 std::to_string(ns) + file.unfinished());
    }
    // The simulators take every draw as a probability in (0, 1].
    for (double v : col) {
      if (!(v > 0.0 && v <= 1.0)) {
        fatal_stop("Error: ufile " + file.last_record() + " holds draw " + number_text(v) +
                   ", must be greater than 0 and at most 1");
      }
    }
  }
  if (file.surplus() > 0) {
    warning_logged(progress, s.logfile,
                   "Note: every line of the ufile " + quoted(name) + " holds " +
                       std::to_string(m + file.surplus()) + " draws; the run uses the first " +
                       std::to_string(m) + " of each (groups of up to " + std::to_string(m) + ")");
  }
}

}  // namespace

std::vector<double> shifted_halton_draws(int nsim, int maxgroupsize, double shift) {
  const std::size_t m = static_cast<std::size_t>(maxgroupsize);
  const std::size_t ns = static_cast<std::size_t>(nsim);
  const std::vector<double> h = rhalt(nsim, maxgroupsize, shift);  // nsim x maxgroupsize
  std::vector<double> u(m * ns);
  for (std::size_t j = 0; j < ns; ++j) {
    for (std::size_t k = 0; k < m; ++k) u[j * m + k] = h[k * ns + j];
  }
  return u;
}

namespace {

// The draws u: read from the draws file, or made from the stream and written to it.
void make_draws(const Settings& s, const LoadSettings& ls, std::vector<double>& u, Rng& rng,
                Progress& progress) {
  const int mg = s.maxgroupsize;
  const int nsim = s.nsim;
  const std::size_t m = static_cast<std::size_t>(mg);
  const std::size_t ns = static_cast<std::size_t>(nsim);
  u.assign(m * ns, 0.0);
  const std::string name = file_name(ls.ufile);
  if (ls.load_draws) {
    read_draws(s, name, u, progress);
    return;
  }
  u = shifted_halton_draws(nsim, mg, runif0d(rng));
  std::vector<Record> records(ns);
  for (std::size_t j = 0; j < ns; ++j) {
    records[j].reals(std::span<const double>(u).subspan(j * m, m));
  }
  // A file of draws that cannot be created is simply not written.
  if (!name.empty()) write_records(name, OpenMode::create, records);
}

// The run's arrays must fit in memory. Sizes in parm.dat that cannot (a mistyped nvar of
// 2000000000, say) are refused before anything is allocated, with the sizes named.
void check_run_fits_in_memory(const Settings& s, bool friends_column) {
  const double nobs = s.nobs, nvar = s.nvar, nsim = s.nsim;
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
    fatal_stop_logged(s.logfile, "Error in parm.dat: nobs " + std::to_string(s.nobs) + ", nvar " +
                                     std::to_string(s.nvar) + " and nsim " +
                                     std::to_string(s.nsim) + " need about " + text +
                                     " GB of memory, more than this machine has");
  }
}

void load_fresh(RunState& st) {
  const ParmFile parm = read_parm_file(st.origin.starttime, st.exec.progress);
  st.settings = parm.settings;
  const LoadSettings& ls = parm.files;
  st.origin.datafile = file_name(ls.datafile);
  Settings& s = st.settings;
  const bool friends_column = ls.parm_maxgroupsize < 1;
  check_run_fits_in_memory(s, friends_column);
  const int nobs = s.nobs;
  const int nvar = s.nvar;
  const DataFileShape shape{st.origin.datafile, s.logfile,         nobs, nvar,
                            friends_column,     s.maxgroupsize - 1};
  const int ncols = static_cast<int>(shape.ncols());
  std::vector<double> dat = read_data_file(shape, st.data.variable_names, st.exec.progress);

  if (s.bootstrap) resample(st.rng, dat, nobs, ncols, ls);

  const std::size_t n = static_cast<std::size_t>(nobs);
  auto col = [&](int c) { return dat.begin() + static_cast<std::ptrdiff_t>((c - 1) * n); };
  st.data.y.assign(col(1), col(1) + static_cast<std::ptrdiff_t>(n));
  st.data.ygroup.assign(col(2), col(2) + static_cast<std::ptrdiff_t>(n));
  st.data.nfriends.assign(n, 0);
  const int first_x = friends_column ? 4 : 3;
  st.data.x.assign(col(first_x), col(first_x) + static_cast<std::ptrdiff_t>(n * nvar));
  if (friends_column) {
    int largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Whole numbers from 0 to 10 (checked on reading).
      st.data.nfriends[i] = static_cast<int>(dat[2 * n + i]);
      largest = std::max(largest, st.data.nfriends[i]);
    }
    s.maxgroupsize = 1 + largest;
  } else {
    std::fill(st.data.nfriends.begin(), st.data.nfriends.end(), s.maxgroupsize - 1);
  }
  if (const Problem p = settings_problem(s)) fatal_stop(p.rule);

  st.data.yint.resize(n);
  st.data.ygint.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    st.data.yint[i] = static_cast<int>(round_half_away(st.data.y[i]));
    st.data.ygint[i] = static_cast<int>(round_half_away(st.data.nfriends[i] * st.data.ygroup[i]));
  }
  st.data.reporting_rate.assign(n, 0.0);
  // The vector of the first step's layout.
  st.mode = ModeState::fresh(parm.first_step, st.tuning);
  st.best.bstar.assign(param_layout(s, st.mode).npar(), 0.0);

  make_draws(st.settings, ls, st.u, st.rng, st.exec.progress);
}

// The row numbers of a stored resample, one a record: each must name a row of the data.
void read_boot_rows(const std::string& name, std::span<std::int32_t> idx) {
  std::ifstream in;
  open_input(name, in, "Error: bootfile not found",
             "Error: bootfile found but could not be opened");
  const NumberFileKind kind{"bootfile", name, "a row number of the data file", {}, false};
  skip_byte_order_mark(in, kind);
  NumberFile file(in, kind, 1);
  const std::size_t n = idx.size();
  for (std::size_t i = 0; i < n; ++i) {
    double v = 0.0;
    if (!file.read(std::span<double>(&v, 1))) {
      fatal_stop("Error: bootfile does not contain enough records: " + std::to_string(i) +
                 " read, nobs is " + std::to_string(n));
    }
    // Only whole numbers naming a row of the data may index it.
    if (!(v >= 1.0 && v <= static_cast<double>(n) && v == std::trunc(v))) {
      fatal_stop("Error: bootfile " + file.last_record() + " holds row number " + number_text(v) +
                 ", must be between 1 and nobs");
    }
    idx[i] = static_cast<std::int32_t>(v);
  }
}

}  // namespace

void resample(Rng& rng, std::vector<double>& dat, int nobs, int ncols, const LoadSettings& files) {
  const std::size_t n = nobs > 0 ? static_cast<std::size_t>(nobs) : 0;
  const std::size_t nc = ncols > 0 ? static_cast<std::size_t>(ncols) : 0;
  std::vector<std::int32_t> idx(n);
  const std::string name = file_name(files.bootfile);
  if (!files.load_draws) {
    randint(rng, idx);
    std::vector<Record> records(n);
    for (std::size_t i = 0; i < n; ++i) records[i].integer(idx[i]);
    if (!name.empty()) write_records(name, OpenMode::create, records);
  } else {
    read_boot_rows(name, idx);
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
  st.resume.reset();
  // The lock (check.lock) is the program's, taken before this run was started.
  if (may_resume && std::filesystem::exists("check.dat", ec)) {
    load_checkpoint(st);
  } else {
    st.origin.run_started = static_cast<std::int64_t>(std::time(nullptr));
    load_fresh(st);
  }
  if (st.settings.search_method == SearchMethod::annealing)
    st.tuning = read_parmsa(st.settings.logfile, st.exec.progress);
  // The annealing starts at parmsa.dat's temperature; a resumed run's first estimation takes
  // its checkpoint's from the resume point instead (take_resume_point).
  st.mode.temperature = st.tuning.t;
}

}  // namespace norv
