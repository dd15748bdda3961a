#include "run/parmfile.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "run/driver.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/logfile.h"
#include "run/timeutil.h"

namespace norv {

int fresh_npar(const NorvGlobal& g) {
  return g.nvar + 3 + (g.rho_type == 'E' ? 1 : 0) - (g.fix_gamma ? 1 : 0);
}

void warning_logged(const std::string& logfile, const std::string& message) {
  // The runs of a bootstrap series read the same files: standard error has each warning
  // once, while every run's new log has it.
  static std::set<std::string> told;
  if (told.insert(message).second) std::fprintf(stderr, "%s\n", message.c_str());
  append_log(logfile, {Record().text(message)});
}

namespace {

constexpr double kMaxRho = 0.99;
constexpr double kMinFixedGamma = 0.001;

// The values of parm.dat as read. Every run reads into a fresh set, so a value whose
// record holds only a slash (a null value) is the zero or blank default below.
struct ParmValues {
  int maxgroupsize = 0;
  int nvar = 0;
  int nobs = 0;
  int numagg = 0;
  int nsim = 0;
  int nrestarts = 0;
  std::string simulator_type;
  std::string equilibrium_type;
  bool correct_underreporting = false;
  bool bootstrap = false;
  bool load_draws = false;
  std::string rho_type;
  double fixed_rho = 0.0;
  bool fix_gamma = false;
  double fixed_gamma = 0.0;
  std::string datafile;
  std::string logfile;
  std::string resultfile;
  std::string ufile;
  std::string bootfile;
  int fixedeffects = 0;  // its records may be absent: then 0
};

struct ParmRecord {
  const char* what;
  Target target;
  bool is_file_name = false;
};

constexpr std::size_t kNameLength = 12;  // the width of the file-name fields

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == ',';
}

// "parm.dat: record 27 (fixed_rho)", for messages; index counts from 0.
std::string record_text(const char* file, std::size_t index, const char* what) {
  return std::string(file) + ": record " + std::to_string(index + 1) + " (" + what + ")";
}

// The value just read as the user wrote it: its text and what follows on the line up to
// the next blank.
std::string written_value(const RecordReader& reader) {
  std::string out = reader.last_text();
  for (const char c : reader.rest_of_line()) {
    if (c == ' ' || c == '\t') break;
    out.push_back(c);
  }
  return out;
}

// A real written with a decimal comma ("0,3") reads as its whole part, the comma being a
// separator; a whole number followed at once by a comma and a digit is taken for that.
// Returns the message for the value just read into a real, or "" when it is no such case.
std::string decimal_comma(const RecordReader& reader, const std::string& where) {
  const std::string& t = reader.last_text();
  const std::string_view rest = reader.rest_of_line();
  if (reader.last_quoted() || t.empty() || rest.size() < 2 || rest[0] != ',' ||
      !std::isdigit(static_cast<unsigned char>(rest[1]))) {
    return "";
  }
  const std::size_t first = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (first == t.size()) return "";
  for (std::size_t i = first; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return "";
  }
  return "Error in " + where + ": '" + written_value(reader) + "' is read as " + t +
         " because a comma separates values; write the decimal point as a period";
}

// An unquoted name ends at a slash, so a name with a directory would be cut to its first
// part, or to nothing for an absolute path, and the file looked for or written elsewhere.
// A slash after a separator, or at the end of the line, ends the read as usual.
void check_file_name(const RecordReader& reader, std::size_t index, const char* what) {
  const std::string_view rest = reader.rest_of_line();
  if (reader.last_quoted() || rest.size() < 2 || rest[0] != '/' || is_separator(rest[1])) return;
  const std::string& t = reader.last_text();
  fatal_stop("Error in " + record_text("parm.dat", index, what) + ": '" + written_value(reader) +
             "' is read as " + (t.empty() ? std::string("a blank name") : "'" + t + "'") +
             " because a slash ends an unquoted name; file names must be quoted ('...') or be "
             "plain names of at most " +
             std::to_string(kNameLength) + " characters");
}

// The names are kept in fields of 12 characters (the checkpoint stores them so), so a
// longer one is cut; the user is told which name the run uses.
void note_long_name(const std::string& name, std::size_t index, const char* what,
                    std::vector<std::string>& warnings) {
  const std::string full = file_name(name);
  if (full.size() <= kNameLength) return;
  warnings.push_back("WARNING: " + record_text("parm.dat", index, what) + ": the name '" + full +
                     "' is longer than " + std::to_string(kNameLength) +
                     " characters; the name used is '" + file_name(pad_text(full, kNameLength)) +
                     "'");
}

// Reads the 44 records; returns the warnings to be given once the log is open.
std::vector<std::string> read_records(std::istream& in, ParmValues& v) {
  std::string label;  // label records are read and thrown away
  const std::array<ParmRecord, 44> records{{
      {"label", &label},
      {"label", &label},
      {"maxgroupsize", &v.maxgroupsize},
      {"label", &label},
      {"nvar", &v.nvar},
      {"label", &label},
      {"nobs", &v.nobs},
      {"label", &label},
      {"numagg", &v.numagg},
      {"label", &label},
      {"nsim", &v.nsim},
      {"label", &label},
      {"number of DFP searches", &v.nrestarts},
      {"label", &label},
      {"simulator_type", &v.simulator_type},
      {"label", &label},
      {"equilibrium_type", &v.equilibrium_type},
      {"label", &label},
      {"correct_underreporting", &v.correct_underreporting},
      {"label", &label},
      {"bootstrap", &v.bootstrap},
      {"label", &label},
      {"load_draws", &v.load_draws},
      {"label", &label},
      {"rho_type", &v.rho_type},
      {"label", &label},
      {"fixed_rho", &v.fixed_rho},
      {"label", &label},
      {"fix_gamma", &v.fix_gamma},
      {"label", &label},
      {"fixed_gamma", &v.fixed_gamma},
      {"label", &label},
      {"name of the data file", &v.datafile, true},
      {"label", &label},
      {"name of the log file", &v.logfile, true},
      {"label", &label},
      {"name of the results file", &v.resultfile, true},
      {"label", &label},
      {"name of the file of draws", &v.ufile, true},
      {"label", &label},
      {"label", &label},
      {"name of the bootstrap-sample file", &v.bootfile, true},
      {"label", &label},
      {"fixedeffects", &v.fixedeffects},
  }};
  std::vector<std::string> warnings;
  RecordReader reader(in);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ReadStatus status = reader.read({records[i].target});
    // NaN or Infinity reads as a real but is no usable setting: a fixed rho_e or gamma
    // of that kind would floor every probability and still report an estimate.
    const auto* real = std::get_if<double*>(&records[i].target);
    const bool unusable = real != nullptr && !std::isfinite(**real);
    // The last two records (fixedeffects) may be missing; any other gap would leave a
    // setting undefined, so the file is refused.
    if ((status != ReadStatus::ok || unusable) && i + 2 < records.size()) {
      fatal_stop("Error in parm.dat: record " + std::to_string(i + 1) + " (" + records[i].what +
                 ") is missing or unreadable");
    }
    if (status != ReadStatus::ok) continue;
    if (real != nullptr) {
      const std::string comma = decimal_comma(reader, record_text("parm.dat", i, records[i].what));
      if (!comma.empty()) fatal_stop(comma);
    }
    if (records[i].is_file_name) {
      check_file_name(reader, i, records[i].what);
      note_long_name(*std::get<std::string*>(records[i].target), i, records[i].what, warnings);
    }
  }
  return warnings;
}

char first_letter(const std::string& text12) {
  return uppercase(text12.empty() ? ' ' : text12[0]);
}

// The echo is written as one group at the end, or up to the fatal record when a decoding
// fails on the way.
class Echo {
 public:
  explicit Echo(std::string logfile) : logfile_(std::move(logfile)) {}
  void add(const Record& r) { records_.push_back(r); }
  void add_text(const std::string& s) { records_.push_back(Record().text(s)); }
  void flush() {
    write_records(file_name(logfile_), OpenMode::existing_append, records_);
    records_.clear();
  }
  [[noreturn]] void stop(const Record& logged, const std::string& message) {
    add(logged);
    flush();
    fatal_stop(message);
  }

 private:
  std::string logfile_;
  std::vector<Record> records_;
};

}  // namespace

LoadSettings read_parm_file(RunState& st) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists("parm.dat", ec)) fatal_stop("Error: parm.dat file not found");
  std::ifstream in;
  if (!fs::is_directory("parm.dat", ec)) in.open("parm.dat", std::ios::binary);
  if (!in.is_open()) fatal_stop("Error: parm.dat file exists but cannot be opened");
  ParmValues v;
  const std::vector<std::string> warnings = read_records(in, v);
  in.close();

  NorvGlobal& g = st.g;
  g = NorvGlobal{};  // istart, istep, dfpstop and the bracket take their fresh-run values
  g.maxgroupsize = v.maxgroupsize;
  g.nvar = v.nvar;
  g.nobs = v.nobs;
  g.numagg = v.numagg;
  g.nsim = v.nsim;
  g.nrestarts = v.nrestarts;
  g.correct_underreporting = v.correct_underreporting;
  g.bootstrap = v.bootstrap;
  g.fixed_rho = v.fixed_rho;
  g.fix_gamma = v.fix_gamma;
  g.fixed_gamma = v.fixed_gamma;
  g.logfile = pad_text(v.logfile, 12);
  g.resultfile = pad_text(v.resultfile, 12);
  g.fixedeffects = v.fixedeffects;

  LoadSettings out;
  out.datafile = pad_text(v.datafile, 12);
  out.ufile = pad_text(v.ufile, 12);
  out.bootfile = pad_text(v.bootfile, 12);
  out.load_draws = v.load_draws;
  out.parm_maxgroupsize = v.maxgroupsize;
  const std::string simulator12 = pad_text(v.simulator_type, 12);
  const std::string equilibrium12 = pad_text(v.equilibrium_type, 12);
  const std::string rho12 = pad_text(v.rho_type, 12);

  // The log: created anew, banner and started time, then the warnings about the names.
  const bool log_created =
      write_records(file_name(g.logfile), OpenMode::create,
                    {Record().text("NORV ").text("1.1"),
                     Record().text("Time started:   " + clock_text(st.starttime))});
  for (const std::string& w : warnings) warning_logged(g.logfile, w);
  if (!log_created) fatal_stop("Error: Cannot open log file");

  if (g.nvar < 1) fatal_stop_logged(g.logfile, "Error in parm.dat: nvar < 1 not allowed");
  if (g.nobs < 1) fatal_stop_logged(g.logfile, "Error in parm.dat: nobs < 1 not allowed");
  if (g.numagg < 0) fatal_stop_logged(g.logfile, "Error in parm.dat: numagg < 0 not allowed");
  if (g.numagg >= g.nvar) {
    fatal_stop_logged(g.logfile, "Error in parm.dat: numagg >= nvar not allowed");
  }
  if (g.nsim < 1) fatal_stop_logged(g.logfile, "Error in parm.dat: nsim < 1 not allowed");
  g.simulator_type = first_letter(simulator12);
  g.search_method = g.nrestarts < 1 ? 'S' : 'D';
  if (g.fixedeffects > g.numagg) {
    fatal_stop_logged(g.logfile, "Error in parm.dat: fixedeffects>numagg not allowed");
  }
  // A negative count would size the fixed-effects arrays negatively.
  if (g.fixedeffects < 0) {
    fatal_stop_logged(g.logfile, "Error in parm.dat: fixedeffects < 0 not allowed");
  }

  Echo echo(g.logfile);
  echo.add_text("Data: ");
  echo.add_text("     Data is in file " + out.datafile);
  echo.add(Record().text("     There are ").integer(g.nobs).text(" observations"));
  echo.add(Record().text("     There are ").integer(g.nvar).text(" explanatory variables "));
  if (g.numagg > 0) {
    echo.add(Record().text("     Of these,").integer(g.numagg).text(" are aggregate variables"));
  }
  if (out.load_draws) {
    echo.add_text("    Random numbers will be loaded from file " + out.ufile);
    if (g.bootstrap) {
      echo.add_text("    The bootstrap sample will be loaded from file " + out.bootfile);
    }
  }
  echo.add_text("Output: ");
  echo.add_text("    Results will be reported in file " + g.resultfile);
  echo.add_text("    The log file is " + g.logfile);
  if (!out.load_draws) {
    echo.add_text("    Random numbers will be saved in file " + out.ufile +
                  " for later replication");
    if (g.bootstrap) {
      echo.add_text("    The bootstrap sample will be stored in file " + out.bootfile);
    }
  }
  echo.add_text("Calculation/simulation parameters:");
  if (g.simulator_type == 'G') {
    echo.add_text("    The GHK method will be used for estimating selection probabilities");
  } else if (g.simulator_type == 'H') {
    echo.add_text(
        "    The GHK/CFS hybrid method will be used for estimating selection probabilities");
  } else {
    echo.add_text("WARNING: Program does not recognize option chosen for simulator_type:");
    echo.add_text("         " + simulator12);
    echo.add_text("         This is probably because of a PARM.DAT file that doesn't match");
    echo.add_text("         the current version of the program.  Rather than stopping here,");
    echo.add_text("         the program will choose the default simulator.");
    g.simulator_type = 'G';
  }
  echo.add(Record()
               .text("    The likelihood function will be estimated using ")
               .integer(g.nsim)
               .text(" simulation runs"));
  if (g.search_method == 'D') {
    echo.add_text("    Optimization will be done by the Davidson-Fletcher-Powell (DFP) algorithm");
    echo.add(
        Record().text("    with ").integer(g.nrestarts).text(" restarts of search for maximum"));
  } else {
    echo.add_text("    Optimization will be done by the simulated annealing (SA) algorithm");
  }
  if (g.bootstrap) echo.add_text("    Bootstrap resample of original data taken");
  echo.add_text("Model characteristics:");
  if (g.correct_underreporting) echo.add_text("    Underreporting correction to be made");

  char rho = first_letter(rho12);
  if (rho == '.') rho = uppercase(rho12[1]) == 'T' ? 'F' : 'X';
  g.rho_type = rho;
  switch (rho) {
    case 'X':
      echo.add_text("    rho_e (within-group correlation in unobservables)");
      echo.add_text("    set equal to rho_x (correlation in obserables)");
      break;
    case 'E':
      echo.add_text("    rho_e (within-group correlation in unobservables) estimated");
      break;
    case 'F':
      if (g.fixed_rho > kMaxRho) {
        echo.add(Record()
                     .text("WARNING: fixed_rho > MAXRHO, so fixed_rho reset to MAXRHO=")
                     .real(kMaxRho));
        g.fixed_rho = kMaxRho;
      }
      echo.add(Record()
                   .text("    rho_e (within-group correlation in unobservables) fixed at: ")
                   .real(g.fixed_rho));
      break;
    case 'I':
      echo.add_text(
          "    rho_e (within-group correlation in unobservables) varied for interval estimation");
      if (g.fix_gamma) {
        echo.add(Record()
                     .text("WARNING: rho_type=Interval not consistent ")
                     .text("with fix_gamma=.true.; fix_gamma reset to .false."));
        g.fix_gamma = false;
      }
      break;
    default:
      echo.stop(
          Record().text("    Fatal error in parm.dat: Illegal value for rho_type: ").text(rho12),
          "Fatal error in parm.dat: Illegal value for rho_type");
  }

  if (g.fix_gamma) {
    echo.add(Record().text("    gamma (peer effect) fixed at: ").real(g.fixed_gamma));
    if (g.fixed_gamma < kMinFixedGamma) g.fixed_gamma = kMinFixedGamma;
  } else {
    echo.add_text("    gamma (peer effect) to be estimated");
  }

  const char eq = first_letter(equilibrium12);
  switch (eq) {
    case 'L':
    case '.':
      echo.add_text("    Equilibrium selection rule: always play low-activity equilibrium");
      g.equilibrium_type = 'L';
      break;
    case 'H':
      echo.add_text("    Equilibrium selection rule: always play high-activity equilibrium");
      break;
    case 'R':
      echo.add_text("    Equilibrium selection rule: play randomly selected equilibrium");
      break;
    case 'P':
      echo.add_text("    Equilibrium selection rule: plot likelihood bounds");
      break;
    case 'M':
      echo.add_text(
          "    Equilibrium selection rule: use likelihood bounds method (lower bound only)");
      break;
    case 'B':
      echo.add_text("    Equilibrium selection rule: use likelihood bounds method");
      break;
    default:
      echo.stop(Record()
                    .text("Fatal error in parm.dat: equilibrium_type=")
                    .text(equilibrium12)
                    .text(" not allowed"),
                "Fatal error in parm.dat: chosen equilibrium_type not allowed");
  }
  if (eq != '.') g.equilibrium_type = eq;
  // The bounds search reads the unconstrained gamma from the full parameter vector, so it
  // cannot start from a vector without gamma.
  if ((g.equilibrium_type == 'B' || g.equilibrium_type == 'M') && g.fix_gamma) {
    const std::string msg = "Error in parm.dat: equilibrium_type B or M needs fix_gamma = F";
    echo.stop(Record().text(msg), msg);
  }
  if (g.equilibrium_type != 'L' && g.simulator_type == 'G') {
    echo.add_text("WARNING: Chosen simulator type (GHK) not yet available for this selection rule");
    echo.add_text("Simulator type switched to GHK/CFS hybrid simulator");
    g.simulator_type = 'H';
  }
  echo.flush();
  return out;
}

void read_parmsa(RunState& st) {
  SaGlobal sa;  // the defaults
  std::error_code ec;
  if (std::filesystem::exists("parmsa.dat", ec) &&
      !std::filesystem::is_directory("parmsa.dat", ec)) {
    std::ifstream in("parmsa.dat", std::ios::binary);
    if (in.is_open()) {
      std::string label;
      // Values outside their range would end the annealing at once with the starting
      // values as the estimate (no stages, no steps), save a temperature of 0 from which
      // no resumed run can go on, or run to the evaluation limit (a tolerance below 0).
      struct SaRecord {
        Target target;
        const char* name;
        bool (*in_range)(double);
        const char* rule;
      };
      auto at_least_1 = [](double x) { return x >= 1.0; };
      auto positive = [](double x) { return x > 0.0; };
      auto fraction = [](double x) { return x > 0.0 && x < 1.0; };
      const std::array<SaRecord, 11> records{{
          {&label, "", nullptr, ""},
          {&label, "", nullptr, ""},
          {&sa.ns, "ns", at_least_1, "must be at least 1"},
          {&label, "", nullptr, ""},
          {&sa.nt, "nt", at_least_1, "must be at least 1"},
          {&label, "", nullptr, ""},
          {&sa.t, "t", positive, "must be positive"},
          {&label, "", nullptr, ""},
          {&sa.rt, "rt", fraction, "must be greater than 0 and less than 1"},
          {&label, "", nullptr, ""},
          {&sa.eps, "eps", positive, "must be positive"},
      }};
      RecordReader reader(in);
      for (std::size_t i = 0; i < records.size(); ++i) {
        const SaRecord& r = records[i];
        const auto* real = std::get_if<double*>(&r.target);
        const auto* integer = std::get_if<int*>(&r.target);
        const double before = real != nullptr ? **real : 0.0;
        // A missing or unreadable record leaves its value at the default, silently.
        if (reader.read({r.target}) != ReadStatus::ok || reader.first_unset() != 0) continue;
        // NaN or Infinity is no tuning value: counted as unreadable, the default stands.
        if (real != nullptr && !std::isfinite(**real)) {
          **real = before;
          continue;
        }
        if (r.in_range == nullptr) continue;
        if (real != nullptr) {
          const std::string comma = decimal_comma(reader, record_text("parmsa.dat", i, r.name));
          if (!comma.empty()) fatal_stop_logged(st.g.logfile, comma);
        }
        const double value = real != nullptr ? **real : static_cast<double>(**integer);
        if (!r.in_range(value)) {
          fatal_stop_logged(st.g.logfile, "Error in " + record_text("parmsa.dat", i, r.name) +
                                              " is " + reader.last_text() + ", " + r.rule);
        }
      }
    }
  }
  st.sa = sa;
}

}  // namespace norv
