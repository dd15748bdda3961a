#include "run/parmfile.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/plan.h"
#include "run/fatal.h"
#include "run/file_names.h"
#include "run/freeformat.h"
#include "run/logfile.h"
#include "run/timeutil.h"

namespace norv {

// The runs of a bootstrap series read the same files: standard error has each warning
// once, while every run's new log has it.
void tell_once(const std::string& message) {
  static std::set<std::string> told;
  if (told.insert(message).second) std::fprintf(stderr, "%s\n", message.c_str());
}

void warning_logged(const std::string& logfile, const std::string& message) {
  tell_once(message);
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

// An unquoted name ends at a slash or a blank, so a name with a directory would be cut to
// its first part (or to nothing for an absolute path), and a name with a blank to its first
// word, and the file looked for or written elsewhere. A slash after a separator, or at the
// end of the line, ends the read as usual; so do blanks before a comma or a comment (! or #)
// or the line's end.
void check_file_name(const RecordReader& reader, std::size_t index, const char* what) {
  const std::string_view rest = reader.rest_of_line();
  if (reader.last_quoted() || rest.empty()) return;
  const std::string& t = reader.last_text();
  const auto refuse = [&](const std::string& value, const char* cut_by) {
    fatal_stop("Error in " + record_text("parm.dat", index, what) + ": '" + value +
               "' is read as " + (t.empty() ? std::string("a blank name") : "'" + t + "'") +
               " because " + cut_by +
               " ends an unquoted name; quote the name ('...') to use it as it is written");
  };
  if (rest.size() >= 2 && rest[0] == '/' && !is_separator(rest[1]))
    refuse(written_value(reader), "a slash");
  if (rest[0] != ' ' && rest[0] != '\t') return;
  const std::size_t next = rest.find_first_not_of(" \t\r");
  if (next == std::string_view::npos || rest[next] == ',' || rest[next] == '!' || rest[next] == '#')
    return;
  std::string_view line = rest;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  refuse(t + std::string(line), "a blank");
}

// The 44 records of parm.dat in order, reading into v; label records into `label`.
std::array<ParmRecord, 44> parm_records(ParmValues& v, std::string& label) {
  return {{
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
}

// "record 25 (rho_type)": the record of parm.dat that holds a value, for messages.
std::string parm_record(const char* what) {
  ParmValues v;
  std::string label;
  const std::array<ParmRecord, 44> records = parm_records(v, label);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (std::string_view(records[i].what) == what)
      return "record " + std::to_string(i + 1) + " (" + what + ")";
  }
  return what;
}

// Reads the 44 records; returns the warnings to be given once the log is open.
std::vector<std::string> read_records(std::istream& in, ParmValues& v) {
  std::string label;  // label records are read and thrown away
  const std::array<ParmRecord, 44> records = parm_records(v, label);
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
    if (records[i].is_file_name) check_file_name(reader, i, records[i].what);
  }
  return warnings;
}

char first_letter(const std::string& text12) {
  return uppercase(text12.empty() ? ' ' : text12[0]);
}

// parm.dat decoded: the settings with the corrections the reading makes, the names of the
// input files, and what the echo must say about the corrections or the decoding's stop.
struct Decoded {
  Settings s;
  LoadSettings files;
  std::string simulator12, equilibrium12, rho12;      // the option texts as read
  bool unknown_simulator = false;                     // neither G nor H: G is taken
  SimulatorType simulator_read = SimulatorType::ghk;  // before a switch to the hybrid
  bool rho_clamped = false;                           // fixed_rho above 0.99: 0.99 is taken
  bool fix_gamma_reset = false;     // rho_type I with fix_gamma: gamma is estimated
  double fixed_gamma_read = 0.0;    // before the raise to 0.001
  bool switched_to_hybrid = false;  // GHK with another rule than L
  enum class Stop { none, rho_type, equilibrium_type, bounds_fix_gamma } stop = Stop::none;
};

// The settings of parm.dat, the options decoded and checked; no file is touched.
Decoded decode(const ParmValues& v) {
  Decoded d;
  Settings& s = d.s;
  s.maxgroupsize = v.maxgroupsize;
  s.nvar = v.nvar;
  s.nobs = v.nobs;
  s.numagg = v.numagg;
  s.nsim = v.nsim;
  s.nrestarts = v.nrestarts;
  s.correct_underreporting = v.correct_underreporting;
  s.bootstrap = v.bootstrap;
  s.fixed_rho = v.fixed_rho;
  s.fix_gamma = v.fix_gamma;
  s.fixed_gamma = v.fixed_gamma;
  s.logfile = name_field(v.logfile);
  s.resultfile = name_field(v.resultfile);
  s.fixedeffects = v.fixedeffects;
  d.files.datafile = name_field(v.datafile);
  d.files.ufile = name_field(v.ufile);
  d.files.bootfile = name_field(v.bootfile);
  d.files.load_draws = v.load_draws;
  d.files.parm_maxgroupsize = v.maxgroupsize;
  d.simulator12 = pad_text(v.simulator_type, 12);
  d.equilibrium12 = pad_text(v.equilibrium_type, 12);
  d.rho12 = pad_text(v.rho_type, 12);

  const std::optional<SimulatorType> simulator = simulator_type_of(first_letter(d.simulator12));
  d.unknown_simulator = !simulator;
  s.simulator_type = simulator.value_or(SimulatorType::ghk);
  d.simulator_read = s.simulator_type;
  s.search_method = s.nrestarts < 1 ? SearchMethod::annealing : SearchMethod::dfp;

  // A logical in place of the letter (.T. or .F.) is F for true and X for false.
  char rho_letter = first_letter(d.rho12);
  if (rho_letter == '.') rho_letter = uppercase(d.rho12[1]) == 'T' ? 'F' : 'X';
  const std::optional<RhoType> rho = rho_type_of(rho_letter);
  if (!rho) {
    d.stop = Decoded::Stop::rho_type;
    return d;
  }
  s.rho_type = *rho;
  if (*rho == RhoType::fixed && s.fixed_rho > kMaxRho) {
    d.rho_clamped = true;
    s.fixed_rho = kMaxRho;
  } else if (*rho == RhoType::interval && s.fix_gamma) {
    d.fix_gamma_reset = true;
    s.fix_gamma = false;
  }

  d.fixed_gamma_read = s.fixed_gamma;
  if (s.fix_gamma && s.fixed_gamma < kMinFixedGamma) s.fixed_gamma = kMinFixedGamma;

  // A logical in place of the letter is L.
  const char eq_letter = first_letter(d.equilibrium12);
  const std::optional<EquilibriumType> eq =
      eq_letter == '.' ? EquilibriumType::low : equilibrium_type_of(eq_letter);
  if (!eq) {
    d.stop = Decoded::Stop::equilibrium_type;
    return d;
  }
  s.equilibrium_type = *eq;
  // The bounds search reads the unconstrained gamma from the full parameter vector, so it
  // cannot start from a vector without gamma.
  const Mode mode = AnalysisPlan(s).mode();
  if ((mode == Mode::bounds || mode == Mode::bounds_lower) && s.fix_gamma) {
    d.stop = Decoded::Stop::bounds_fix_gamma;
    return d;
  }
  if (s.equilibrium_type != EquilibriumType::low && s.simulator_type == SimulatorType::ghk) {
    d.switched_to_hybrid = true;
    s.simulator_type = SimulatorType::hybrid;
  }
  return d;
}

constexpr const char* kBoundsFixGamma =
    "Error in parm.dat: equilibrium_type B or M needs fix_gamma = F";

// The echo of the settings in the log, in three sections, with the corrections' warnings
// where they belong; the last ends with the fatal record when the decoding stopped.
class EchoWriter {
 public:
  explicit EchoWriter(const Decoded& d) : d_(d), s(d.s) {}
  std::vector<Record> records() {
    data_and_output();
    calculation();
    model();
    return std::move(e_);
  }

 private:
  void text(const std::string& t) { e_.push_back(Record().text(t)); }
  void add(const Record& r) { e_.push_back(r); }

  void data_and_output() {
    const LoadSettings& f = d_.files;
    text("Data: ");
    text("     Data is in file " + f.datafile);
    add(Record().text("     There are ").integer(s.nobs).text(" observations"));
    add(Record().text("     There are ").integer(s.nvar).text(" explanatory variables "));
    if (s.numagg > 0)
      add(Record().text("     Of these,").integer(s.numagg).text(" are aggregate variables"));
    if (f.load_draws) {
      text("    Random numbers will be loaded from file " + f.ufile);
      if (s.bootstrap) text("    The bootstrap sample will be loaded from file " + f.bootfile);
    }
    text("Output: ");
    text("    Results will be reported in file " + s.resultfile);
    text("    The log file is " + s.logfile);
    if (!f.load_draws) {
      text("    Random numbers will be saved in file " + f.ufile + " for later replication");
      if (s.bootstrap) text("    The bootstrap sample will be stored in file " + f.bootfile);
    }
  }

  void calculation() {
    text("Calculation/simulation parameters:");
    if (d_.unknown_simulator) {
      text("WARNING: Program does not recognize option chosen for simulator_type:");
      text("         " + d_.simulator12);
      text("         This is probably because of a PARM.DAT file that doesn't match");
      text("         the current version of the program.  Rather than stopping here,");
      text("         the program will choose the default simulator.");
    } else if (d_.simulator_read == SimulatorType::ghk) {
      text("    The GHK method will be used for estimating selection probabilities");
    } else {
      text("    The GHK/CFS hybrid method will be used for estimating selection probabilities");
    }
    add(Record()
            .text("    The likelihood function will be estimated using ")
            .integer(s.nsim)
            .text(" simulation runs"));
    if (s.search_method == SearchMethod::dfp) {
      text("    Optimization will be done by the Davidson-Fletcher-Powell (DFP) algorithm");
      add(Record().text("    with ").integer(s.nrestarts).text(" restarts of search for maximum"));
    } else {
      text("    Optimization will be done by the simulated annealing (SA) algorithm");
    }
    if (s.bootstrap) text("    Bootstrap resample of original data taken");
  }

  void model() {
    text("Model characteristics:");
    if (s.correct_underreporting) text("    Underreporting correction to be made");

    if (d_.stop == Decoded::Stop::rho_type) {
      add(Record()
              .text("    Fatal error in parm.dat: Illegal value for rho_type: ")
              .text(d_.rho12));
      return;
    }
    switch (s.rho_type) {
      case RhoType::rho_x:
        text("    rho_e (within-group correlation in unobservables)");
        text("    set equal to rho_x (correlation in obserables)");
        break;
      case RhoType::estimated:
        text("    rho_e (within-group correlation in unobservables) estimated");
        break;
      case RhoType::fixed:
        if (d_.rho_clamped)
          add(Record()
                  .text("WARNING: fixed_rho > MAXRHO, so fixed_rho reset to MAXRHO=")
                  .real(kMaxRho));
        add(Record()
                .text("    rho_e (within-group correlation in unobservables) fixed at: ")
                .real(s.fixed_rho));
        break;
      case RhoType::interval:
        text(
            "    rho_e (within-group correlation in unobservables) varied for interval estimation");
        if (d_.fix_gamma_reset)
          add(Record()
                  .text("WARNING: rho_type=Interval not consistent ")
                  .text("with fix_gamma=.true.; fix_gamma reset to .false."));
        break;
    }

    if (s.fix_gamma) {
      add(Record().text("    gamma (peer effect) fixed at: ").real(d_.fixed_gamma_read));
    } else {
      text("    gamma (peer effect) to be estimated");
    }

    if (d_.stop == Decoded::Stop::equilibrium_type) {
      add(Record()
              .text("Fatal error in parm.dat: equilibrium_type=")
              .text(d_.equilibrium12)
              .text(" not allowed"));
      return;
    }
    switch (s.equilibrium_type) {
      case EquilibriumType::low:
        text("    Equilibrium selection rule: always play low-activity equilibrium");
        break;
      case EquilibriumType::high:
        text("    Equilibrium selection rule: always play high-activity equilibrium");
        break;
      case EquilibriumType::random:
        text("    Equilibrium selection rule: play randomly selected equilibrium");
        break;
      case EquilibriumType::plot:
        text("    Equilibrium selection rule: plot likelihood bounds");
        break;
      case EquilibriumType::lower_bound:
        text("    Equilibrium selection rule: use likelihood bounds method (lower bound only)");
        break;
      case EquilibriumType::bounds:
        text("    Equilibrium selection rule: use likelihood bounds method");
        break;
    }
    if (d_.stop == Decoded::Stop::bounds_fix_gamma) {
      text(kBoundsFixGamma);
      return;
    }
    if (d_.switched_to_hybrid) {
      text("WARNING: Chosen simulator type (GHK) not yet available for this selection rule");
      text("Simulator type switched to GHK/CFS hybrid simulator");
    }
  }

  const Decoded& d_;
  const Settings& s;
  std::vector<Record> e_;
};

ParmValues read_parm_values(std::vector<std::string>& warnings) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists("parm.dat", ec)) {
    fatal_stop("Error: parm.dat file not found in " + fs::current_path(ec).string() +
               ": to begin, run norv-simulate there (it writes a simulated data set and its "
               "parm.dat; norv-simulate --help), or copy parm.dat and data.txt of the shipped "
               "example (examples/quickstart in NORV's sources) and edit them");
  }
  std::ifstream in;
  if (!fs::is_directory("parm.dat", ec)) in.open("parm.dat", std::ios::binary);
  if (!in.is_open()) fatal_stop("Error: parm.dat file exists but cannot be opened");
  ParmValues v;
  warnings = read_records(in, v);
  return v;
}

// The value of an option text as the user wrote it, for messages.
std::string option_value(const std::string& text12) {
  return "'" + file_name(text12) + "'";
}

// The stop of a decoding that found an illegal option: the message, with the record, the
// value and the letters allowed.
std::string decoding_stop(const Decoded& d) {
  switch (d.stop) {
    case Decoded::Stop::rho_type:
      return "Fatal error in parm.dat: Illegal value for rho_type: " + parm_record("rho_type") +
             " is " + option_value(d.rho12) +
             "; its first letter must be X, E, F or I (or a logical .T. or .F.)";
    case Decoded::Stop::equilibrium_type:
      return "Fatal error in parm.dat: chosen equilibrium_type not allowed: " +
             parm_record("equilibrium_type") + " is " + option_value(d.equilibrium12) +
             "; its first letter must be L, H, R, B, M or P";
    case Decoded::Stop::bounds_fix_gamma:
      return kBoundsFixGamma;
    case Decoded::Stop::none:
      break;
  }
  return "";
}

// A group size above the limit, named with its record.
void check_group_size(const Settings& s) {
  if (s.maxgroupsize <= kMaxGroupSize) return;
  fatal_stop_logged(s.logfile, "Error in parm.dat: " + parm_record("maxgroupsize") + " is " +
                                   std::to_string(s.maxgroupsize) +
                                   ": maxgroupsize > 11, not allowed (groups of at most 11 "
                                   "members; 0 reads each number of friends from the data file)");
}

// A setting that does nothing in this run: the user is told why.
void tell_idle_settings(const Settings& s) {
  if (s.fixedeffects > 0 && !s.correct_underreporting) {
    warning_logged(s.logfile, "WARNING: parm.dat: " + parm_record("fixedeffects") + " is " +
                                  std::to_string(s.fixedeffects) +
                                  ", but correct_underreporting is F: the fixed effects only "
                                  "group the reporting rates of the underreporting correction, "
                                  "so they change nothing in this run");
  }
}

}  // namespace

// The echo's warnings about settings the run corrected, once each on standard error too
// (the log has them in the echo's own layout).
void tell_corrections(const Decoded& d) {
  std::vector<std::string> told;
  if (d.unknown_simulator)
    told.push_back("WARNING: Program does not recognize option chosen for simulator_type: " +
                   file_name(d.simulator12) + "; the program will choose the default simulator");
  if (d.rho_clamped)
    told.push_back("WARNING: fixed_rho > MAXRHO, so fixed_rho reset to MAXRHO=0.99");
  if (d.fix_gamma_reset)
    told.push_back(
        "WARNING: rho_type=Interval not consistent with fix_gamma=.true.; fix_gamma reset to "
        ".false.");
  if (d.stop == Decoded::Stop::none && d.switched_to_hybrid)
    told.push_back(
        "WARNING: Chosen simulator type (GHK) not yet available for this selection rule; "
        "simulator type switched to GHK/CFS hybrid simulator");
  for (const std::string& w : told) tell_once(w);
}

char uppercase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

LoadSettings read_parm_file(RunState& st) {
  std::vector<std::string> warnings;
  const ParmValues v = read_parm_values(warnings);
  const Decoded d = decode(v);
  st.settings = d.s;
  const std::string& log = d.s.logfile;
  // Before the log is created: it must not replace parm.dat or the data.
  if (const std::string clash = file_name_clash(d.s, d.files); !clash.empty()) fatal_stop(clash);

  // The log: created anew, banner and started time, then the warnings about the names.
  const WriteOutcome created = write_text_checked(
      file_name(log), OpenMode::create,
      records_text({Record().text("NORV ").text("1.1"),
                    Record().text("Time started:   " + clock_text(st.starttime))}));
  for (const std::string& w : warnings) warning_logged(log, w);
  if (!created) {
    fatal_stop("Error: Cannot open log file '" + file_name(log) + "': " + created.reason());
  }
  if (const std::string error = settings_error(d.s); !error.empty()) fatal_stop_logged(log, error);

  append_log(log, EchoWriter(d).records());
  tell_corrections(d);
  if (d.stop != Decoded::Stop::none) fatal_stop(decoding_stop(d));
  // Refused before the data are read, so that no message about the data hides it.
  check_group_size(d.s);
  tell_idle_settings(d.s);
  return d.files;
}

namespace {

struct SaRecord {
  Target target;
  const char* name;  // "" for a label
  std::string text;  // the value as written
};

// A tuning value as the messages show it: 10, 2.0, 0.01.
std::string tuning_text(const Target& t) {
  if (const auto* i = std::get_if<int*>(&t)) return std::to_string(**i);
  const auto* d = std::get_if<double*>(&t);
  if (d == nullptr) return "";
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, **d).ptr;
  std::string out(buf, end);
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// Reads record i of parmsa.dat into its value; false at the end of the file. A value that
// cannot be read, or is not finite, keeps its default, which a warning names; a null value
// (an empty field or a slash) keeps it silently, as written.
bool read_sa_record(RecordReader& reader, SaRecord& r, std::size_t i, const std::string& log) {
  const auto* real = std::get_if<double*>(&r.target);
  const double before = real != nullptr ? **real : 0.0;
  const ReadStatus status = reader.read({r.target});
  if (status == ReadStatus::end_of_file) return false;
  auto keep_default = [&](const std::string& problem) {
    if (real != nullptr) **real = before;
    warning_logged(log, "WARNING: " + record_text("parmsa.dat", i, r.name) + ": " + problem +
                            "; the default " + tuning_text(r.target) + " is used");
  };
  if (status == ReadStatus::bad_value) {
    keep_default("'" + reader.last_bad_text() + "' cannot be read as " +
                 (real != nullptr ? "a number" : "a whole number"));
    return true;
  }
  if (reader.first_unset() != 0) return true;
  if (real != nullptr && !std::isfinite(**real)) {
    keep_default("'" + reader.last_text() + "' is not a finite number");
    return true;
  }
  r.text = reader.last_text();
  if (real != nullptr && *r.name != '\0') {
    const std::string comma = decimal_comma(reader, record_text("parmsa.dat", i, r.name));
    if (!comma.empty()) fatal_stop_logged(log, comma);
  }
  return true;
}

// parmsa.dat ended at record `first`: the values it did not reach keep their defaults.
void tell_sa_end(std::span<const SaRecord> records, std::size_t first, const std::string& log) {
  std::string names;
  for (std::size_t i = first; i < records.size(); ++i) {
    if (*records[i].name == '\0') continue;
    names += (names.empty() ? "" : ", ") + std::string(records[i].name) + " " +
             tuning_text(records[i].target);
  }
  if (names.empty()) return;
  warning_logged(log, "WARNING: parmsa.dat ends before record " + std::to_string(first + 1) +
                          "; these values keep their defaults: " + names);
}

}  // namespace

void read_parmsa(RunState& st) {
  AnnealingTuning tuning;  // the defaults
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::exists("parmsa.dat", ec) && !std::filesystem::is_directory("parmsa.dat", ec))
    in.open("parmsa.dat", std::ios::binary);
  if (!in.is_open()) {
    st.tuning = tuning;
    return;
  }
  std::string label;
  std::array<SaRecord, 11> records{{
      {&label, "", ""},
      {&label, "", ""},
      {&tuning.ns, "ns", ""},
      {&label, "", ""},
      {&tuning.nt, "nt", ""},
      {&label, "", ""},
      {&tuning.t, "t", ""},
      {&label, "", ""},
      {&tuning.rt, "rt", ""},
      {&label, "", ""},
      {&tuning.eps, "eps", ""},
  }};
  const std::string& log = st.settings.logfile;
  RecordReader reader(in);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (read_sa_record(reader, records[i], i, log)) continue;
    tell_sa_end(records, i, log);
    break;
  }
  if (const TuningProblem p = tuning_problem(tuning)) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (std::string_view(records[i].name) != p.field) continue;
      fatal_stop_logged(log, "Error in " + record_text("parmsa.dat", i, p.field) + " is " +
                                 records[i].text + ", " + p.rule);
    }
  }
  st.tuning = tuning;
}

}  // namespace norv
