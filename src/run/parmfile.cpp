#include "run/parmfile.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

void warning_logged(Progress& progress, const std::string& logfile, const std::string& message) {
  progress.warning_once(message);
  append_log(logfile, {Record().text(message)});
}

namespace {

constexpr double kMaxRho = 0.99;
constexpr double kMinFixedGamma = 0.001;

// parm.dat as read, before it is decoded: the numbers and logicals in their places, the
// options' texts, the names as written. Every run reads into a fresh one, so a value whose
// record holds only a slash (a null value) is its zero or blank default (fixedeffects, whose
// records may be absent, is then 0).
struct ParmRead {
  ParmFile parm;
  std::string simulator, equilibrium, rho;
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

// The 44 records of parm.dat in order, reading into r; label records into `label`.
std::array<ParmRecord, 44> parm_records(ParmRead& r, std::string& label) {
  Settings& s = r.parm.settings;
  StepValues& v = r.parm.first_step;
  LoadSettings& f = r.parm.files;
  return {{
      {"label", &label},
      {"label", &label},
      {"maxgroupsize", &s.maxgroupsize},
      {"label", &label},
      {"nvar", &s.nvar},
      {"label", &label},
      {"nobs", &s.nobs},
      {"label", &label},
      {"numagg", &s.numagg},
      {"label", &label},
      {"nsim", &s.nsim},
      {"label", &label},
      {"number of DFP searches", &s.nrestarts},
      {"label", &label},
      {"simulator_type", &r.simulator},
      {"label", &label},
      {"equilibrium_type", &r.equilibrium},
      {"label", &label},
      {"correct_underreporting", &v.correct_underreporting},
      {"label", &label},
      {"bootstrap", &s.bootstrap},
      {"label", &label},
      {"load_draws", &f.load_draws},
      {"label", &label},
      {"rho_type", &r.rho},
      {"label", &label},
      {"fixed_rho", &v.fixed_rho},
      {"label", &label},
      {"fix_gamma", &v.fix_gamma},
      {"label", &label},
      {"fixed_gamma", &v.fixed_gamma},
      {"label", &label},
      {"name of the data file", &f.datafile, true},
      {"label", &label},
      {"name of the log file", &s.logfile, true},
      {"label", &label},
      {"name of the results file", &s.resultfile, true},
      {"label", &label},
      {"name of the file of draws", &f.ufile, true},
      {"label", &label},
      {"label", &label},
      {"name of the bootstrap-sample file", &f.bootfile, true},
      {"label", &label},
      {"fixedeffects", &s.fixedeffects},
  }};
}

// "record 25 (rho_type)": the record of parm.dat that holds a value, for messages.
std::string parm_record(const char* what) {
  ParmRead r;
  std::string label;
  const std::array<ParmRecord, 44> records = parm_records(r, label);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (std::string_view(records[i].what) == what)
      return "record " + std::to_string(i + 1) + " (" + what + ")";
  }
  return what;
}

// Reads the 44 records into r.
void read_records(std::istream& in, ParmRead& r) {
  std::string label;  // label records are read and thrown away
  const std::array<ParmRecord, 44> records = parm_records(r, label);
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
}

char first_letter(const std::string& text12) {
  return uppercase(text12.empty() ? ' ' : text12[0]);
}

// parm.dat decoded: the settings with the corrections the reading makes, the names of the
// input files, and what the echo must say about the corrections or the decoding's stop.
struct Decoded {
  ParmFile parm;
  std::string simulator12, equilibrium12, rho12;      // the option texts as read
  bool unknown_simulator = false;                     // neither G nor H: G is taken
  SimulatorType simulator_read = SimulatorType::ghk;  // before a switch to the hybrid
  bool rho_clamped = false;                           // fixed_rho above 0.99: 0.99 is taken
  bool fix_gamma_reset = false;     // rho_type I with fix_gamma: gamma is estimated
  double fixed_gamma_read = 0.0;    // before the raise to 0.001
  bool switched_to_hybrid = false;  // GHK with another rule than L
  enum class Stop { none, rho_type, equilibrium_type, first_step } stop = Stop::none;
  const char* stop_rule = "";  // the first step's problem
};

// The settings of parm.dat, the options decoded and checked; no file is touched.
Decoded decode(const ParmRead& r) {
  Decoded d;
  d.parm = r.parm;
  Settings& s = d.parm.settings;
  StepValues& step = d.parm.first_step;
  LoadSettings& files = d.parm.files;
  for (std::string* name :
       {&s.logfile, &s.resultfile, &files.datafile, &files.ufile, &files.bootfile})
    *name = name_field(*name);
  files.parm_maxgroupsize = s.maxgroupsize;
  d.simulator12 = pad_text(r.simulator, 12);
  d.equilibrium12 = pad_text(r.equilibrium, 12);
  d.rho12 = pad_text(r.rho, 12);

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
  if (*rho == RhoType::fixed && step.fixed_rho > kMaxRho) {
    d.rho_clamped = true;
    step.fixed_rho = kMaxRho;
  } else if (*rho == RhoType::interval && step.fix_gamma) {
    d.fix_gamma_reset = true;
    step.fix_gamma = false;
  }

  d.fixed_gamma_read = step.fixed_gamma;
  if (step.fix_gamma && step.fixed_gamma < kMinFixedGamma) step.fixed_gamma = kMinFixedGamma;

  // A logical in place of the letter is L.
  const char eq_letter = first_letter(d.equilibrium12);
  const std::optional<EquilibriumType> eq =
      eq_letter == '.' ? EquilibriumType::low : equilibrium_type_of(eq_letter);
  if (!eq) {
    d.stop = Decoded::Stop::equilibrium_type;
    return d;
  }
  s.equilibrium_type = *eq;
  // The first step must be one the analysis can make (the bounds search's estimates gamma).
  if (const Problem p = step_problem(s, step, 1)) {
    d.stop = Decoded::Stop::first_step;
    d.stop_rule = p.rule;
    return d;
  }
  if (s.equilibrium_type != EquilibriumType::low && s.simulator_type == SimulatorType::ghk) {
    d.switched_to_hybrid = true;
    s.simulator_type = SimulatorType::hybrid;
  }
  return d;
}

// parm.dat's message of a settings or mode-state problem.
std::string parm_error(std::string_view rule) {
  return "Error in parm.dat: " + std::string(rule);
}

// The echo of the settings in the log, in three sections, with the corrections' warnings
// where they belong; the last ends with the fatal record when the decoding stopped.
class EchoWriter {
 public:
  explicit EchoWriter(const Decoded& d) : d_(d), s(d.parm.settings), step(d.parm.first_step) {}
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
    const LoadSettings& f = d_.parm.files;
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
    if (step.correct_underreporting) text("    Underreporting correction to be made");

    if (d_.stop == Decoded::Stop::rho_type) {
      add(Record()
              .text("    Fatal error in parm.dat: Illegal value for rho_type: ")
              .text(d_.rho12));
      return;
    }
    rho_e_lines();
    gamma_line();
    if (d_.stop == Decoded::Stop::equilibrium_type) {
      add(Record()
              .text("Fatal error in parm.dat: equilibrium_type=")
              .text(d_.equilibrium12)
              .text(" not allowed"));
      return;
    }
    selection_rule_line();
    if (d_.stop == Decoded::Stop::first_step) {
      text(parm_error(d_.stop_rule));
      return;
    }
    if (d_.switched_to_hybrid) {
      text("WARNING: Chosen simulator type (GHK) not yet available for this selection rule");
      text("Simulator type switched to GHK/CFS hybrid simulator");
    }
  }

  // How rho_e is treated (with the warnings of its decoding).
  void rho_e_lines() {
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
                .real(step.fixed_rho));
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
  }

  void gamma_line() {
    if (step.fix_gamma) {
      add(Record().text("    gamma (peer effect) fixed at: ").real(d_.fixed_gamma_read));
    } else {
      text("    gamma (peer effect) to be estimated");
    }
  }

  void selection_rule_line() {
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
  }

  const Decoded& d_;
  const Settings& s;
  const StepValues& step;
  std::vector<Record> e_;
};

ParmRead read_parm_values() {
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
  ParmRead r;
  read_records(in, r);
  return r;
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
    case Decoded::Stop::first_step:
      return parm_error(d.stop_rule);
    case Decoded::Stop::none:
      break;
  }
  return "";
}

// The group size's problem, named with its record.
std::string group_size_error(const Settings& s, const Problem& p) {
  return parm_error(parm_record("maxgroupsize") + " is " + std::to_string(s.maxgroupsize) + ": " +
                    p.rule +
                    " (groups of at most 11 members; 0 reads each number of friends from the "
                    "data file)");
}

// A setting that does nothing in this run: the user is told why.
void tell_idle_settings(const ParmFile& parm, Progress& progress) {
  const Settings& s = parm.settings;
  if (s.fixedeffects > 0 && !parm.first_step.correct_underreporting) {
    warning_logged(progress, s.logfile,
                   "WARNING: parm.dat: " + parm_record("fixedeffects") + " is " +
                       std::to_string(s.fixedeffects) +
                       ", but correct_underreporting is F: the fixed effects only group the "
                       "reporting rates of the underreporting correction, so they change "
                       "nothing in this run");
  }
}

// The echo's warnings about settings the run corrected, once each on standard error too
// (the log has them in the echo's own layout).
void tell_corrections(const Decoded& d, Progress& progress) {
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
  for (const std::string& w : told) progress.warning_once(w);
}

}  // namespace

char uppercase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

ParmFile read_parm_file(const std::string& starttime, Progress& progress) {
  const Decoded d = decode(read_parm_values());
  const Settings& s = d.parm.settings;
  const std::string& log = s.logfile;
  // Before the log is created: it must not replace parm.dat or the data.
  if (const std::string clash = file_name_clash(s, d.parm.files); !clash.empty()) fatal_stop(clash);

  // The log: created anew, banner and started time.
  const WriteOutcome created =
      write_text_checked(file_name(log), OpenMode::create,
                         records_text({Record().text("NORV ").text("1.1"),
                                       Record().text("Time started:   " + clock_text(starttime))}));
  if (!created) {
    fatal_stop("Error: Cannot open log file '" + file_name(log) + "': " + created.reason());
  }
  // The group size is refused after the echo, and the sizes before it.
  const Problem problem = settings_problem(s, /*group_size_known=*/false);
  const bool group_size = problem && std::string_view(problem.field) == "maxgroupsize";
  if (problem && !group_size) fatal_stop_logged(log, parm_error(problem.rule));

  append_log(log, EchoWriter(d).records());
  tell_corrections(d, progress);
  if (d.stop != Decoded::Stop::none) fatal_stop(decoding_stop(d));
  // Refused before the data are read, so that no message about the data hides it.
  if (group_size) fatal_stop_logged(log, group_size_error(s, problem));
  tell_idle_settings(d.parm, progress);
  return d.parm;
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
bool read_sa_record(RecordReader& reader, SaRecord& r, std::size_t i, const std::string& log,
                    Progress& progress) {
  const auto* real = std::get_if<double*>(&r.target);
  const double before = real != nullptr ? **real : 0.0;
  const ReadStatus status = reader.read({r.target});
  if (status == ReadStatus::end_of_file) return false;
  auto keep_default = [&](const std::string& problem) {
    if (real != nullptr) **real = before;
    warning_logged(progress, log,
                   "WARNING: " + record_text("parmsa.dat", i, r.name) + ": " + problem +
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
void tell_sa_end(std::span<const SaRecord> records, std::size_t first, const std::string& log,
                 Progress& progress) {
  std::string names;
  for (std::size_t i = first; i < records.size(); ++i) {
    if (*records[i].name == '\0') continue;
    names += (names.empty() ? "" : ", ") + std::string(records[i].name) + " " +
             tuning_text(records[i].target);
  }
  if (names.empty()) return;
  warning_logged(progress, log,
                 "WARNING: parmsa.dat ends before record " + std::to_string(first + 1) +
                     "; these values keep their defaults: " + names);
}

}  // namespace

AnnealingTuning read_parmsa(const std::string& log, Progress& progress) {
  AnnealingTuning tuning;  // the defaults
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::exists("parmsa.dat", ec) && !std::filesystem::is_directory("parmsa.dat", ec))
    in.open("parmsa.dat", std::ios::binary);
  if (!in.is_open()) return tuning;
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
  RecordReader reader(in);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (read_sa_record(reader, records[i], i, log, progress)) continue;
    tell_sa_end(records, i, log, progress);
    break;
  }
  if (const Problem p = tuning_problem(tuning)) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (std::string_view(records[i].name) != p.field) continue;
      fatal_stop_logged(log, "Error in " + record_text("parmsa.dat", i, p.field) + " is " +
                                 records[i].text + ", " + p.rule);
    }
  }
  return tuning;
}

}  // namespace norv
