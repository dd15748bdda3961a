// The real program on parameter files: the log's banner, echo and warnings, every check's
// stop message and exit status, and whether the log holds the message. No data file is
// given, so a valid parameter file runs up to the data step and stops there.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/parm_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using norv_test::Outcome;
using norv_test::Parm;

class ParmE2E : public norv_test::InTempDir {
 protected:
  Outcome run(const Parm* p) {
    // A null pointer leaves parm.dat out of the directory, which is how the test of the missing
    // file starts the program.
    if (p != nullptr) norv_test::write_file(dir() / "parm.dat", p->text());
    return norv_test::run_norv(dir());
  }
  bool exists(const std::string& name) const { return norv_test::file_exists(dir() / name); }
  // The log with the clock digits of its started line masked.
  std::string masked_log(const std::string& name = "norv.log") const {
    // The pattern demands three zeros for the milliseconds and a CRLF ending. A started line in
    // another form stays unmasked, and the comparison with kHead then fails. The expression is
    // static so that it is compiled once.
    static const std::regex started(" Time started:   \\d\\d:\\d\\d:\\d\\d\\.000\r\n");
    // Replacing the first match alone keeps a second started line visible with its real digits, so
    // a banner written twice would show up as a difference.
    return std::regex_replace(norv_test::read_file(dir() / name), started,
                              " Time started:   hh:mm:ss.000\r\n",
                              std::regex_constants::format_first_only);
  }
  // The last line gets its CRLF too, so the result can be compared with the end of a log or joined
  // to kHead without adding anything.
  static std::string lines(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\r\n";
    return out;
  }
};

// Start of each log compared in full, in the form masked_log() gives it, with letters in place of
// the clock digits.
const std::string kHead = " NORV 1.1\r\n Time started:   hh:mm:ss.000\r\n";
// The message that ends a run whose parameters were accepted, for the data file name in
// Parm::echo_reference(). Tests that expect it show that the checks were passed, although the exit
// status is 1.
const std::string kDataStop = "STOP: datafile not found: 'data.dat'\n";
// Held once because it appears in two forms: after the other warnings on standard error, and as
// one log record with a blank in front.
const std::string kFixedEffectsIdle =
    "WARNING: parm.dat: record 44 (fixedeffects) is 2, but correct_underreporting is F: the "
    "fixed effects only group the reporting rates of the underreporting correction, so they "
    "change nothing in this run";

TEST_F(ParmE2E, MissingParmFile) {
  const Outcome o = run(nullptr);
  EXPECT_EQ(o.status, 1);
  // The message names the directory the program ran in, so the expected text has to be built from
  // the temporary directory at run time.
  EXPECT_EQ(o.err, "STOP: Error: parm.dat file not found in " + dir().string() +
                       ": to begin, run norv-simulate there (it writes a simulated data set and "
                       "its parm.dat; norv-simulate --help), or copy parm.dat and data.txt of the "
                       "shipped example (examples/quickstart in NORV's sources) and edit them\n");
}

// Unknown simulator, loaded draws and sample, annealing, fixed_rho cut, negative fixed
// gamma logged as read, and the switch to the hybrid for the high-activity rule.
TEST_F(ParmE2E, WarningsAndCorrections) {
  Parm p = Parm::echo_reference();
  p.nvar = "2";
  p.nobs = "7";
  // With no aggregate variables the echo leaves out its line "Of these, ...", which the reference
  // settings with numagg 1 do produce.
  p.numagg = "0";
  p.nsim = "1000";
  // Zero restarts selects simulated annealing, so the echo names that algorithm and has no line
  // about restarts. The tests with 1, 2 or 3 restarts get the DFP lines instead.
  p.nrestarts = "0";
  // The simulator changes twice in this run: the unknown CFS gives way to the default, GHK, and
  // GHK then to the hybrid because the rule is high. That is why the second warning speaks of GHK,
  // which parm.dat does not mention.
  p.simulator = "CFS";
  p.equilibrium = "high";
  p.underreporting = "T";
  p.bootstrap = ".TRUE.";
  p.load_draws = "T";
  p.rho_type = "F";
  // This value lies just above the limit of 0.99, so it is replaced with a warning and the echo
  // shows 0.99. LogicalOptionsAndShortFile uses exactly 0.99, which passes without one.
  p.fixed_rho = "0.995";
  p.fix_gamma = "T";
  p.fixed_gamma = "-0.5";
  const Outcome o = run(&p);
  EXPECT_EQ(o.status, 1);
  // Each correction is told on standard error as well, on one line.
  EXPECT_EQ(o.err,
            "WARNING: Program does not recognize option chosen for simulator_type: CFS; the "
            "program will choose the default simulator\n"
            "WARNING: fixed_rho > MAXRHO, so fixed_rho reset to MAXRHO=0.99\n"
            "WARNING: Chosen simulator type (GHK) not yet available for this selection rule; "
            "simulator type switched to GHK/CFS hybrid simulator\n" +
                kDataStop);
  // The log splits the warnings over several records where standard error has one line each. It
  // ends with the echo: the stop for the missing data file is told on standard error and leaves no
  // record here.
  EXPECT_EQ(
      masked_log(),
      kHead + lines({
                  " Data: ",
                  "      Data is in file data.dat    ",
                  "      There are  7  observations",
                  "      There are  2  explanatory variables ",
                  "     Random numbers will be loaded from file u.dat       ",
                  "     The bootstrap sample will be loaded from file boot.dat    ",
                  " Output: ",
                  "     Results will be reported in file results.dat ",
                  "     The log file is norv.log    ",
                  " Calculation/simulation parameters:",
                  " WARNING: Program does not recognize option chosen for simulator_type:",
                  "          CFS         ",
                  "          This is probably because of a PARM.DAT file that doesn't match",
                  "          the current version of the program.  Rather than stopping here,",
                  "          the program will choose the default simulator.",
                  "     The likelihood function will be estimated using  1000  simulation runs",
                  "     Optimization will be done by the simulated annealing (SA) algorithm",
                  "     Bootstrap resample of original data taken",
                  " Model characteristics:",
                  "     Underreporting correction to be made",
                  " WARNING: fixed_rho > MAXRHO, so fixed_rho reset to MAXRHO=   "
                  "0.9900000000000000",
                  "     rho_e (within-group correlation in unobservables) fixed at:    "
                  "0.9900000000000000",
                  "     gamma (peer effect) fixed at:   -0.5000000000000000",
                  "     Equilibrium selection rule: always play high-activity equilibrium",
                  " WARNING: Chosen simulator type (GHK) not yet available for this "
                  "selection rule",
                  " Simulator type switched to GHK/CFS hybrid simulator",
              }));
}

// Interval mode overriding a fixed gamma, the bounds rule with GHK, a stored bootstrap
// sample, a quoted data file name with a blank.
TEST_F(ParmE2E, IntervalAndBounds) {
  Parm p = Parm::echo_reference();
  p.nvar = "4";
  p.nobs = "250";
  p.numagg = "2";
  p.nsim = "20";
  p.nrestarts = "3";
  p.simulator = "ghk";
  p.equilibrium = "B";
  p.bootstrap = "T";
  p.rho_type = "interval";
  // A fixed gamma together with rule B would stop the run, as the case boundsFixedGamma shows for
  // M. Here interval mode first resets fix_gamma to false, so the run goes on, and the value 2
  // does not appear in the echo.
  p.fix_gamma = ".TRUE.";
  p.fixed_gamma = "2";
  p.datafile = "'my data.txt'";
  p.logfile = "run1.log";
  // Two fixed effects are allowed because numagg is 2 as well; with the reference numagg of 1 the
  // same value is a stop. Since the underreporting correction is off, the setting has no effect
  // and brings the idle warning.
  p.fixedeffects = "2";
  const Outcome o = run(&p);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "WARNING: rho_type=Interval not consistent with fix_gamma=.true.; fix_gamma reset "
            "to .false.\n"
            "WARNING: Chosen simulator type (GHK) not yet available for this selection rule; "
            "simulator type switched to GHK/CFS hybrid simulator\n" +
                kFixedEffectsIdle + "\nSTOP: datafile not found: 'my data.txt'\n");
  // Names shorter than 12 characters are padded to 12 in the echo: my data.txt has 11 and gets one
  // blank, run1.log has 8 and gets four. The trailing blanks in these strings therefore count.
  EXPECT_EQ(masked_log("run1.log"),
            kHead + lines({
                        " Data: ",
                        "      Data is in file my data.txt ",
                        "      There are  250  observations",
                        "      There are  4  explanatory variables ",
                        "      Of these, 2  are aggregate variables",
                        " Output: ",
                        "     Results will be reported in file results.dat ",
                        "     The log file is run1.log    ",
                        "     Random numbers will be saved in file u.dat        for later "
                        "replication",
                        "     The bootstrap sample will be stored in file boot.dat    ",
                        " Calculation/simulation parameters:",
                        "     The GHK method will be used for estimating selection probabilities",
                        "     The likelihood function will be estimated using  20  simulation runs",
                        "     Optimization will be done by the Davidson-Fletcher-Powell (DFP) "
                        "algorithm",
                        "     with  3  restarts of search for maximum",
                        "     Bootstrap resample of original data taken",
                        " Model characteristics:",
                        "     rho_e (within-group correlation in unobservables) varied for "
                        "interval estimation",
                        " WARNING: rho_type=Interval not consistent with fix_gamma=.true.; "
                        "fix_gamma reset to .false.",
                        "     gamma (peer effect) to be estimated",
                        "     Equilibrium selection rule: use likelihood bounds method",
                        " WARNING: Chosen simulator type (GHK) not yet available for this "
                        "selection rule",
                        " Simulator type switched to GHK/CFS hybrid simulator",
                        " " + kFixedEffectsIdle,
                    }));
}

// Options written as logicals by an older parameter file, fixed_rho exactly at its
// maximum, and a file without the fixedeffects records.
TEST_F(ParmE2E, LogicalOptionsAndShortFile) {
  Parm p = Parm::echo_reference();
  p.nrestarts = "1";
  p.simulator = "Hybrid";
  // The logical forms stand for particular letters: .FALSE. as the rule is echoed as low activity,
  // and .TRUE. as rho_type as a fixed rho_e.
  p.equilibrium = ".FALSE.";
  p.rho_type = ".TRUE.";
  p.fixed_rho = "0.99";
  // The file ends after record 42, so fixedeffects, record 44, is absent. The run must accept
  // that, whereas a file ending after record 20 is refused because bootstrap, record 21, is
  // missing.
  p.records = 42;
  const Outcome o = run(&p);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, kDataStop);
  EXPECT_EQ(
      masked_log(),
      kHead + lines({
                  " Data: ",
                  "      Data is in file data.dat    ",
                  "      There are  100  observations",
                  "      There are  3  explanatory variables ",
                  "      Of these, 1  are aggregate variables",
                  " Output: ",
                  "     Results will be reported in file results.dat ",
                  "     The log file is norv.log    ",
                  "     Random numbers will be saved in file u.dat        for later replication",
                  " Calculation/simulation parameters:",
                  "     The GHK/CFS hybrid method will be used for estimating selection "
                  "probabilities",
                  "     The likelihood function will be estimated using  50  simulation runs",
                  "     Optimization will be done by the Davidson-Fletcher-Powell (DFP) algorithm",
                  "     with  1  restarts of search for maximum",
                  " Model characteristics:",
                  "     rho_e (within-group correlation in unobservables) fixed at:    "
                  "0.9900000000000000",
                  "     gamma (peer effect) to be estimated",
                  "     Equilibrium selection rule: always play low-activity equilibrium",
              }));
}

// The last records of the echo for each selection rule with the hybrid simulator and
// rho_e estimated.
struct RuleCase {
  std::string equilibrium;
  // The wording that follows "Equilibrium selection rule: " in the echo, without the line ending.
  std::string line;
};

class SelectionRule : public ParmE2E, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(SelectionRule, EchoEnds) {
  Parm p = Parm::echo_reference();
  // With the hybrid chosen from the start no switch of simulator follows the rule. Under GHK the
  // high and bounds rules would add two more records, and the rule would no longer be the last
  // line of the log.
  p.simulator = "H";
  p.rho_type = "e";
  p.equilibrium = GetParam().equilibrium;
  const Outcome o = run(&p);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, kDataStop);
  const std::string tail = lines({
      " Model characteristics:",
      "     rho_e (within-group correlation in unobservables) estimated",
      "     gamma (peer effect) to be estimated",
      "     Equilibrium selection rule: " + GetParam().line,
  });
  const std::string log = masked_log();
  // The sizes are unsigned, so with a log shorter than the tail the subtraction below would wrap
  // round and substr would throw. The assertion ends the test with a readable failure instead.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

// The first letter decides, in either case, so full words and single letters are mixed here. B and
// M differ: M uses the lower bound only.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectionRule,
    ::testing::Values(RuleCase{"low", "always play low-activity equilibrium"},
                      RuleCase{"H", "always play high-activity equilibrium"},
                      RuleCase{"random", "play randomly selected equilibrium"},
                      RuleCase{"P", "plot likelihood bounds"},
                      RuleCase{"m", "use likelihood bounds method (lower bound only)"},
                      RuleCase{"Bounds", "use likelihood bounds method"}));

// ---- stops ----

struct StopCase {
  std::string name;
  // A plain function pointer, so the lambdas in the cases must not capture anything. Each one
  // edits a fresh copy of the reference settings.
  void (*change)(Parm&);
  std::string message;
  // Records of the log after the banner and started line, the last being the logged
  // message; "-" when no log may exist.
  std::vector<std::string> log;
};

class Stops : public ParmE2E, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stops, MessageStatusAndLog) {
  Parm p = Parm::echo_reference();
  GetParam().change(p);
  const Outcome o = run(&p);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "STOP: " + GetParam().message + "\n");
  // The mark "-" is needed because an empty list would mean something else: a log that exists and
  // holds just the banner and the started line.
  if (GetParam().log == std::vector<std::string>{"-"}) {
    EXPECT_FALSE(exists("norv.log"));
  } else {
    EXPECT_EQ(masked_log(), kHead + lines(GetParam().log));
  }
}

// Echo of the reference settings down to the heading of the model section. Checks of rho_type, the
// rule and gamma stop beyond this point, so their expected logs are this list plus the records
// written before the stop.
const std::vector<std::string> kEchoToRho = {
    " Data: ",
    "      Data is in file data.dat    ",
    "      There are  100  observations",
    "      There are  3  explanatory variables ",
    "      Of these, 1  are aggregate variables",
    " Output: ",
    "     Results will be reported in file results.dat ",
    "     The log file is norv.log    ",
    "     Random numbers will be saved in file u.dat        for later replication",
    " Calculation/simulation parameters:",
    "     The GHK method will be used for estimating selection probabilities",
    "     The likelihood function will be estimated using  50  simulation runs",
    "     Optimization will be done by the Davidson-Fletcher-Powell (DFP) algorithm",
    "     with  2  restarts of search for maximum",
    " Model characteristics:",
};

// Works on a copy, so kEchoToRho stays the same for the next case.
std::vector<std::string> echo_then(std::vector<std::string> more) {
  std::vector<std::string> out = kEchoToRho;
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// The plain settings of Parm::echo_reference(): the whole echo.
TEST_F(ParmE2E, PlainSettings) {
  Parm p = Parm::echo_reference();  // each test changes a few of its settings
  const Outcome o = run(&p);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, kDataStop);
  // The comparison is byte for byte, so the strings must follow the program's own wording,
  // "obserables" included. The stop cases that build on echo_then() expect the same lines.
  EXPECT_EQ(masked_log(),
            kHead + lines(echo_then({
                        "     rho_e (within-group correlation in unobservables)",
                        "     set equal to rho_x (correlation in obserables)",
                        "     gamma (peer effect) to be estimated",
                        "     Equilibrium selection rule: always play low-activity equilibrium",
                    })));
}

// Fills the last two fields of a StopCase at once: the message, and a log of one record that is
// the message with a blank in front. The text must be a string literal, since the blank is joined
// to it by literal concatenation. It suits checks that stop before the echo begins.
#define MSG(text)                  \
  text, std::vector<std::string> { \
    " " text                       \
  }

// Several values sit right at a limit: numagg 3 equals the reference nvar of 3, and fixedeffects 2
// is one above its numagg of 1. For rho_type and the rule the two texts differ: standard error
// names the record and the letters allowed, while the log shows the value padded to 12 characters.
// The last three cases stop before a log exists.
INSTANTIATE_TEST_SUITE_P(
    Checks, Stops,
    ::testing::Values(
        StopCase{"nvar", [](Parm& p) { p.nvar = "0"; },
                 MSG("Error in parm.dat: nvar < 1 not allowed")},
        StopCase{"nobs", [](Parm& p) { p.nobs = "0"; },
                 MSG("Error in parm.dat: nobs < 1 not allowed")},
        StopCase{"numagg", [](Parm& p) { p.numagg = "-2"; },
                 MSG("Error in parm.dat: numagg < 0 not allowed")},
        StopCase{"numaggNvar", [](Parm& p) { p.numagg = "3"; },
                 MSG("Error in parm.dat: numagg >= nvar not allowed")},
        StopCase{"nsim", [](Parm& p) { p.nsim = "-5"; },
                 MSG("Error in parm.dat: nsim < 1 not allowed")},
        StopCase{"fixedeffects", [](Parm& p) { p.fixedeffects = "2"; },
                 MSG("Error in parm.dat: fixedeffects>numagg not allowed")},
        StopCase{"fixedeffectsNegative", [](Parm& p) { p.fixedeffects = "-1"; },
                 MSG("Error in parm.dat: fixedeffects < 0 not allowed")},
        StopCase{
            "rhoType", [](Parm& p) { p.rho_type = "Z"; },
            "Fatal error in parm.dat: Illegal value for rho_type: record 25 (rho_type) is 'Z'; "
            "its first letter must be X, E, F or I (or a logical .T. or .F.)",
            echo_then({"     Fatal error in parm.dat: Illegal value for rho_type: Z    "
                       "       "})},
        StopCase{"equilibriumType", [](Parm& p) { p.equilibrium = "x"; },
                 "Fatal error in parm.dat: chosen equilibrium_type not allowed: record 17 "
                 "(equilibrium_type) is 'x'; its first letter must be L, H, R, B, M or P",
                 echo_then({"     rho_e (within-group correlation in unobservables)",
                            "     set equal to rho_x (correlation in obserables)",
                            "     gamma (peer effect) to be estimated",
                            " Fatal error in parm.dat: equilibrium_type=x            not "
                            "allowed"})},
        StopCase{"boundsFixedGamma",
                 [](Parm& p) {
                   // The combination is refused after the whole echo, so gamma is still logged as
                   // fixed at 1 and the rule is still named before the error record.
                   p.equilibrium = "M";
                   p.fix_gamma = "T";
                   p.fixed_gamma = "1";
                 },
                 "Error in parm.dat: equilibrium_type B or M needs fix_gamma = F",
                 echo_then({"     rho_e (within-group correlation in unobservables)",
                            "     set equal to rho_x (correlation in obserables)",
                            "     gamma (peer effect) fixed at:    1.0000000000000000",
                            "     Equilibrium selection rule: use likelihood bounds method "
                            "(lower bound only)",
                            " Error in parm.dat: equilibrium_type B or M needs fix_gamma = F"})},
        StopCase{"logNotCreatable",
                 [](Parm& p) { p.logfile = "'no/such.log'"; },
                 "Error: Cannot open log file 'no/such.log': No such file or directory",
                 {"-"}},
        StopCase{"missingRecord",
                 [](Parm& p) { p.records = 20; },
                 "Error in parm.dat: record 21 (bootstrap) is missing or unreadable",
                 {"-"}},
        StopCase{"unreadableRecord",
                 [](Parm& p) { p.nsim = "many"; },
                 "Error in parm.dat: record 11 (nsim) is missing or unreadable",
                 {"-"}}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

// ---- the run loop's dispatch and timing lines, on a tiny data set ----

struct DispatchCase {
  std::string name;
  std::string equilibrium, rho_type;
  // Counted as CRLF endings in results.dat. The count tells which analysis ran, so two analyses in
  // one run would give a wrong total.
  std::size_t results_lines;  // 20 plot records, 12 interval rows, 1 or 2 bounds values, 1 row
  bool interval;              // the interval estimation's log messages appear
};

class Dispatch : public ParmE2E, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, OneAnalysisFirstMatchWins) {
  Parm p = Parm::echo_reference();
  p.maxgroupsize = "3";
  p.nvar = "2";
  p.nobs = "6";
  p.numagg = "0";
  p.nsim = "4";
  p.nrestarts = "1";
  p.simulator = "H";
  p.equilibrium = GetParam().equilibrium;
  p.rho_type = GetParam().rho_type;
  // Unlike the other tests here, this one supplies the data file, so the run gets past the data
  // step and ends with status 0. The six rows match nobs.
  norv_test::write_file(dir() / "data.dat",
                        "1 0.5 0.3 1.2\n0 0 -0.4 0.1\n1 1 1.1 -0.3\n"
                        "0 0.5 0.2 0.9\n1 0.5 -1.0 0.4\n0 1 0.7 -1.2\n");
  const Outcome o = run(&p);
  ASSERT_EQ(o.status, 0) << o.err;
  // Nothing on standard error but, on these few draws, the note that a search of the
  // hybrid's step-shaped likelihood found no curvature.
  const std::string fac_note = "WARNING: a DFP search ended because the curvature";
  // rfind with position 0 can match at the very start alone, so this asks whether the text begins
  // with the note. The next check allows one line at most, so a further warning behind the note
  // still fails.
  EXPECT_TRUE(o.err.empty() || o.err.rfind(fac_note, 0) == 0) << o.err;
  EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  const std::string results = norv_test::read_file(dir() / "results.dat");
  std::size_t rows = 0;
  // The search position moves on by 2, the length of the CRLF just found, so that no ending is
  // counted twice. A results file without a line ending gives 0 rows.
  for (std::size_t pos = 0; (pos = results.find("\r\n", pos)) != std::string::npos; pos += 2) {
    ++rows;
  }
  EXPECT_EQ(rows, GetParam().results_lines);
  const std::string log = norv_test::read_file(dir() / "norv.log");
  // Comparing the two truth values tests both directions: the messages must be there in interval
  // mode and must be absent in the others, even where rho_type is I.
  EXPECT_EQ(log.find("Interval estimation") != std::string::npos, GetParam().interval);
  // One run: one pair of timing lines, whose started time is the banner's.
  const std::string started = log.substr(log.find(" Time started:   "), 31);
  ASSERT_GE(log.size(), 62u);
  EXPECT_EQ(log.substr(log.size() - 62, 31), started);
  EXPECT_EQ(log.substr(log.size() - 31, 17), " Time completed: ");
  // find returns the first occurrence, so if that is already the last line, there is no second
  // completed line earlier in the log.
  EXPECT_EQ(log.find(" Time completed: "), log.size() - 31);
  // A run that ends normally must leave neither its checkpoint nor its lock behind, or the next
  // run in the directory would find them.
  EXPECT_FALSE(exists("check.dat"));
  EXPECT_FALSE(exists("check.lock"));
}

INSTANTIATE_TEST_SUITE_P(Modes, Dispatch,
                         ::testing::Values(DispatchCase{"plotBeforeInterval", "P", "I", 20, false},
                                           DispatchCase{"boundsBeforeInterval", "M", "I", 1, false},
                                           DispatchCase{"bounds", "B", "E", 2, false},
                                           DispatchCase{"interval", "L", "I", 12, true},
                                           DispatchCase{"estimate", "H", "X", 1, false}),
                         [](const ::testing::TestParamInfo<DispatchCase>& i) {
                           return i.param.name;
                         });

}  // namespace
