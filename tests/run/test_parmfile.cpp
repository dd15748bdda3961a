// parm.dat and parmsa.dat: option decoding, corrections, checks and their order, missing
// records, and the log records the loader writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/plan.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/parmfile.h"
#include "run/state.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/parm_file.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

using norv_test::has_line;
using norv_test::Parm;
using norv_test::write_file;

// Hides the support fixture of the same name and adds what the parm.dat tests share. The tests
// write and read files by bare name, so they depend on the current directory being the fixture's
// own.
class InTempDir : public norv_test::InTempDir {
 protected:
  // The log's records without their CR LF.
  static std::vector<std::string> log_lines(const std::string& name = "norv.log") {
    return norv_test::read_lines(name);
  }
  // Loads parm.dat; returns the fatal message, or "" when the file is accepted.
  std::string load(Parm p, int records = 44) {
    // The default of 44 gives the complete file; a smaller count cuts records off its end, which
    // is how the tests for missing records work.
    p.records = records;
    write_file("parm.dat", p.text());
    try {
      // The result is stored after a normal return, so on a fatal stop parm_, st_.settings and ls_
      // keep what they held before the call.
      parm_ = read_parm_file(st_.origin.starttime, st_.exec.progress);
      st_.settings = parm_.settings;
      ls_ = parm_.files;
    } catch (const FatalStop& e) {
      // Another exception type is not caught here and fails the test, so a message returned by
      // load is known to come from a FatalStop.
      return e.what();
    }
    return "";
  }

  // Gives the reader its start time and progress argument, and takes the settings it returns. It
  // lives through the whole test, so a second load starts from the first one's state.
  RunState st_;
  // The whole result of the last accepted load; the tests look here for first_step, which is not
  // copied into st_.
  ParmFile parm_;
  LoadSettings ls_;
};

// ---- option decoding ----

struct DecodeCase {
  // The option texts as they are put into parm.dat; the letters below are what they must decode
  // to.
  std::string simulator, equilibrium, rho_type;
  char sim, eq, rho;
};

class Decode : public InTempDir, public ::testing::WithParamInterface<DecodeCase> {};

// The three options are decoded in one load because they interact: simulator "G" with equilibrium
// "high" must end as 'H' and 'H', the equilibrium rule having changed the simulator.
TEST_P(Decode, OptionLetters) {
  const DecodeCase& c = GetParam();
  Parm p = Parm::echo_reference();
  p.simulator = c.simulator;
  p.equilibrium = c.equilibrium;
  p.rho_type = c.rho_type;
  ASSERT_EQ(load(p), "");
  EXPECT_EQ(norv::letter(st_.settings.simulator_type), c.sim);
  EXPECT_EQ(norv::letter(st_.settings.equilibrium_type), c.eq);
  EXPECT_EQ(norv::letter(st_.settings.rho_type), c.rho);
}

// Words count by their first letter in either case, but "CFS" gives 'G'. A logical depends on the
// option: for rho_type .TRUE. is 'F' and .FALSE. is 'X', while for the equilibrium both give 'L'.
INSTANTIATE_TEST_SUITE_P(
    Options, Decode,
    ::testing::Values(
        DecodeCase{"ghk", "L", "X", 'G', 'L', 'X'}, DecodeCase{"Hybrid", "L", "E", 'H', 'L', 'E'},
        DecodeCase{"CFS", "low", "fixed", 'G', 'L', 'F'},
        DecodeCase{"G", ".TRUE.", ".TRUE.", 'G', 'L', 'F'},
        DecodeCase{"G", ".false.", ".FALSE.", 'G', 'L', 'X'},
        DecodeCase{"G", "L", "interval", 'G', 'L', 'I'},
        // Every rule but the low-activity one needs the hybrid simulator.
        DecodeCase{"G", "high", "X", 'H', 'H', 'X'}, DecodeCase{"G", "R", "X", 'H', 'R', 'X'},
        DecodeCase{"G", "p", "X", 'H', 'P', 'X'}, DecodeCase{"G", "M", "X", 'H', 'M', 'X'},
        DecodeCase{"g", "b", "X", 'H', 'B', 'X'}, DecodeCase{"H", "B", "X", 'H', 'B', 'X'}));

// ---- corrections and derived values ----

TEST_F(InTempDir, FixedRhoAboveMaximumIsCutWithWarning) {
  // 0.995 lies above the maximum of 0.99, so it is replaced rather than refused: the load succeeds
  // and the log carries a warning.
  Parm p = Parm::echo_reference();
  p.rho_type = "F";
  p.fixed_rho = "0.995";
  ASSERT_EQ(load(p), "");
  // The comparison is exact: the corrected value must be the same double as the literal 0.99, not
  // merely close to it.
  EXPECT_EQ(parm_.first_step.fixed_rho, 0.99);
  const auto lines = log_lines();
  EXPECT_TRUE(has_line(lines,
                       " WARNING: fixed_rho > MAXRHO, so fixed_rho reset to MAXRHO=   "
                       "0.9900000000000000"));
  // The later record shows the corrected 0.99 and not the 0.995 that was read, unlike a fixed
  // gamma, which is logged as read.
  EXPECT_TRUE(has_line(lines,
                       "     rho_e (within-group correlation in unobservables) fixed at:    "
                       "0.9900000000000000"));
}

// The limit itself is allowed: "0.99" must read as exactly the maximum, and the test for cutting
// it must be a strict greater-than.
TEST_F(InTempDir, FixedRhoAtMaximumGivesNoWarning) {
  Parm p = Parm::echo_reference();
  p.rho_type = "F";
  p.fixed_rho = "0.99";
  ASSERT_EQ(load(p), "");
  EXPECT_EQ(parm_.first_step.fixed_rho, 0.99);
  // Looks for the word in every record, so any warning fails the test, whatever its subject; the
  // record is printed on failure.
  for (const auto& l : log_lines()) EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
}

struct GammaCase {
  std::string written;
  // What the first step must hold after the floor of 0.001 has been applied.
  double used;
  std::string logged;  // the value as read
};

class FixedGamma : public InTempDir, public ::testing::WithParamInterface<GammaCase> {};

// Checks that two values part ways: "-2.5" must be used as 0.001 and still be logged as -2.5, so
// the log record has to be built from the number before it is raised.
TEST_P(FixedGamma, RaisedToFloorButLoggedAsRead) {
  Parm p = Parm::echo_reference();
  p.fix_gamma = "T";
  p.fixed_gamma = GetParam().written;
  ASSERT_EQ(load(p), "");
  EXPECT_TRUE(parm_.first_step.fix_gamma);
  EXPECT_EQ(parm_.first_step.fixed_gamma, GetParam().used);
  // The expected text brings its own leading blanks, since has_line is given the full record and
  // the width of the number is part of the format.
  EXPECT_TRUE(has_line(log_lines(), "     gamma (peer effect) fixed at: " + GetParam().logged));
}

// Two values below the floor, one of them negative, are raised to 0.001; 1.5 is above it and must
// come through unchanged. 0.0005 is logged in exponent form, 0.5000000000000000E-03.
INSTANTIATE_TEST_SUITE_P(Values, FixedGamma,
                         ::testing::Values(GammaCase{"0.0005", 0.001, "   0.5000000000000000E-03"},
                                           GammaCase{"-2.5", 0.001, "  -2.5000000000000000"},
                                           GammaCase{"1.5", 1.5, "   1.5000000000000000"}));

// Zero is below the floor too and is used as 0.001. Its logged text is taken from format_real
// instead of being spelled out as in the table above.
TEST_F(InTempDir, FixedGammaZeroLoggedAsZero) {
  Parm p = Parm::echo_reference();
  p.fix_gamma = "T";
  p.fixed_gamma = "0";
  ASSERT_EQ(load(p), "");
  EXPECT_EQ(parm_.first_step.fixed_gamma, 0.001);
  EXPECT_TRUE(has_line(log_lines(), "     gamma (peer effect) fixed at:  " + format_real(0.0)));
}

// The two options contradict each other, and rho_type wins: the load is accepted, fix_gamma is
// cleared and a warning says so.
TEST_F(InTempDir, IntervalModeOverridesFixedGamma) {
  Parm p = Parm::echo_reference();
  p.rho_type = "I";
  p.fix_gamma = ".TRUE.";
  ASSERT_EQ(load(p), "");
  EXPECT_FALSE(parm_.first_step.fix_gamma);
  EXPECT_TRUE(has_line(log_lines(),
                       " WARNING: rho_type=Interval not consistent with fix_gamma=.true.; "
                       "fix_gamma reset to .false."));
  // The record about gamma must follow the corrected flag, so the reset has to come before this
  // part of the log is written.
  EXPECT_TRUE(has_line(log_lines(), "     gamma (peer effect) to be estimated"));
}

// Option texts and the number of parameters they must lead to.
struct NparCase {
  std::string rho_type, fix_gamma;
  int npar;  // with nvar = 3
};

class Npar : public InTempDir, public ::testing::WithParamInterface<NparCase> {};

// The count comes from param_layout, which needs both the settings and the first step's mode
// state; the tuning is default-constructed, as the cases here do not vary it.
TEST_P(Npar, FollowsRhoTypeAndFixGamma) {
  Parm p = Parm::echo_reference();
  p.rho_type = GetParam().rho_type;
  p.fix_gamma = GetParam().fix_gamma;
  ASSERT_EQ(load(p), "");
  // The first step's layout of what was read.
  const ModeState first = ModeState::fresh(parm_.first_step, AnnealingTuning{});
  EXPECT_EQ(param_layout(st_.settings, first).npar(), static_cast<std::size_t>(GetParam().npar));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Npar,
                         ::testing::Values(NparCase{"X", "F", 6}, NparCase{"E", "F", 7},
                                           NparCase{"E", "T", 6}, NparCase{"F", "T", 5},
                                           NparCase{"I", "T", 6}));

// Changes several records from the reference at once, then checks these and some unchanged ones,
// so a value stored in the wrong field shows up.
TEST_F(InTempDir, SettingsAndFileNamesAsRead) {
  Parm p = Parm::echo_reference();
  // Zero is accepted for this record and for maxgroupsize below, unlike nvar, nobs and nsim, whose
  // checks demand at least 1.
  p.nrestarts = "0";
  p.bootstrap = "T";
  p.load_draws = "T";
  p.underreporting = ".true.";
  p.maxgroupsize = "0";
  // The quotes keep the blanks inside the name; they are not part of the value that is read.
  p.datafile = "'a long data file name.txt'";
  // Equal to numagg, which is 1 here, and so the largest value the check fixedeffects > numagg
  // lets through.
  p.fixedeffects = "1";
  ASSERT_EQ(load(p), "");
  const Settings& g = st_.settings;
  EXPECT_EQ(norv::letter(g.search_method), 'S');
  EXPECT_EQ(g.nobs, 100);
  EXPECT_EQ(g.nvar, 3);
  EXPECT_EQ(g.nsim, 50);
  EXPECT_EQ(g.numagg, 1);
  EXPECT_EQ(g.fixedeffects, 1);
  EXPECT_TRUE(g.bootstrap);
  EXPECT_TRUE(parm_.first_step.correct_underreporting);
  // This name and the result, u and bootstrap file names are padded with blanks to 12 characters:
  // "norv.log" is 8 long and gets 4. Comparing with the bare name would fail.
  EXPECT_EQ(g.logfile, "norv.log    ");
  EXPECT_EQ(g.resultfile, "results.dat ");
  // The data file name is the exception: 25 characters, neither cut to 12 nor padded.
  EXPECT_EQ(ls_.datafile, "a long data file name.txt");  // as written, whole
  EXPECT_EQ(ls_.ufile, "u.dat       ");
  EXPECT_EQ(ls_.bootfile, "boot.dat    ");
  EXPECT_TRUE(ls_.load_draws);
  EXPECT_EQ(ls_.parm_maxgroupsize, 0);
}

// ---- checks: message, order, and whether the log holds it ----

struct CheckCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique there and hold letters, digits or underscores.
  std::string name;
  // Edits the valid reference file, so each case states just what makes it invalid.
  std::function<void(Parm&)> change;
  // The exact text of the stop; the log's version may differ, hence the separate field.
  std::string message;
  std::string logged;  // last log record, "" when the log is not written
};

class Checks : public InTempDir, public ::testing::WithParamInterface<CheckCase> {};

// Checks both places a stop is reported: the exception's message and the last record of the log.
TEST_P(Checks, StopWithMessage) {
  Parm p = Parm::echo_reference();
  GetParam().change(p);
  EXPECT_EQ(load(p), GetParam().message);
  // An empty expectation means the stop comes before the log is created, so the file itself must
  // be absent, not merely short.
  if (GetParam().logged.empty()) {
    EXPECT_FALSE(fs::exists("norv.log"));
  } else {
    const auto lines = log_lines();
    // Ends the test here if the log is too short, since lines[0] and lines.back() below need a
    // vector that is not empty.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], " NORV 1.1");
    EXPECT_EQ(lines.back(), GetParam().logged);
  }
}

// These messages appear in the log with one leading blank, so the table builds the logged form
// from the same constant.
const std::string kNvar = "Error in parm.dat: nvar < 1 not allowed";
const std::string kNobs = "Error in parm.dat: nobs < 1 not allowed";
const std::string kNumagg0 = "Error in parm.dat: numagg < 0 not allowed";
const std::string kNumaggNvar = "Error in parm.dat: numagg >= nvar not allowed";
const std::string kNsim = "Error in parm.dat: nsim < 1 not allowed";
const std::string kFe = "Error in parm.dat: fixedeffects>numagg not allowed";
const std::string kFeNeg = "Error in parm.dat: fixedeffects < 0 not allowed";
const std::string kBounds = "Error in parm.dat: equilibrium_type B or M needs fix_gamma = F";

// The rho_type and equilibrium_type cases log a shorter text than they throw, with the option
// padded to 12 characters: "Q" and 11 blanks, "xtra" and 8. The cases that end with "" stop while
// values are read or the log is opened, so no log exists. A number that is NaN, infinite or too
// large, such as 1e999, counts as unreadable.
INSTANTIATE_TEST_SUITE_P(
    All, Checks,
    ::testing::Values(
        CheckCase{"nvar", [](Parm& p) { p.nvar = "0"; }, kNvar, " " + kNvar},
        // nvar is checked before nobs.
        CheckCase{"nvarFirst",
                  [](Parm& p) {
                    p.nvar = "0";
                    p.nobs = "0";
                  },
                  kNvar, " " + kNvar},
        CheckCase{"nobs", [](Parm& p) { p.nobs = "-1"; }, kNobs, " " + kNobs},
        CheckCase{"numaggNegative", [](Parm& p) { p.numagg = "-1"; }, kNumagg0, " " + kNumagg0},
        CheckCase{"numaggEqualsNvar", [](Parm& p) { p.numagg = "3"; }, kNumaggNvar,
                  " " + kNumaggNvar},
        CheckCase{"nsim", [](Parm& p) { p.nsim = "0"; }, kNsim, " " + kNsim},
        CheckCase{"nsimBeforeFixedEffects",
                  [](Parm& p) {
                    // Both values are wrong on their own, 2 being above numagg = 1, so the message
                    // shows which check comes first.
                    p.nsim = "0";
                    p.fixedeffects = "2";
                  },
                  kNsim, " " + kNsim},
        CheckCase{"fixedEffects", [](Parm& p) { p.fixedeffects = "2"; }, kFe, " " + kFe},
        CheckCase{"fixedEffectsNegative", [](Parm& p) { p.fixedeffects = "-1"; }, kFeNeg,
                  " " + kFeNeg},
        CheckCase{
            "rhoType", [](Parm& p) { p.rho_type = "Q"; },
            "Fatal error in parm.dat: Illegal value for rho_type: record 25 (rho_type) is 'Q'; "
            "its first letter must be X, E, F or I (or a logical .T. or .F.)",
            "     Fatal error in parm.dat: Illegal value for rho_type: Q" + std::string(11, ' ')},
        CheckCase{"equilibriumType", [](Parm& p) { p.equilibrium = "xtra"; },
                  "Fatal error in parm.dat: chosen equilibrium_type not allowed: record 17 "
                  "(equilibrium_type) is 'xtra'; its first letter must be L, H, R, B, M or P",
                  " Fatal error in parm.dat: equilibrium_type=xtra" + std::string(8, ' ') +
                      " not allowed"},
        CheckCase{"boundsWithFixedGamma",
                  [](Parm& p) {
                    // The equilibrium is allowed by itself, and so is the fixed gamma; the pair is
                    // what the check refuses.
                    p.equilibrium = "B";
                    p.fix_gamma = "T";
                  },
                  kBounds, " " + kBounds},
        CheckCase{"lowerBoundWithFixedGamma",
                  [](Parm& p) {
                    // The same rule must hold for M, so that a check written for B alone would
                    // fail here.
                    p.equilibrium = "M";
                    p.fix_gamma = "T";
                  },
                  kBounds, " " + kBounds},
        CheckCase{"logNotCreatable", [](Parm& p) { p.logfile = "'nodir/x.log'"; },
                  "Error: Cannot open log file 'nodir/x.log': No such file or directory", ""},
        CheckCase{"badValue", [](Parm& p) { p.nvar = "three"; },
                  "Error in parm.dat: record 5 (nvar) is missing or unreadable", ""},
        CheckCase{"badLogical", [](Parm& p) { p.bootstrap = "yes"; },
                  "Error in parm.dat: record 21 (bootstrap) is missing or unreadable", ""},
        CheckCase{"nanFixedRho", [](Parm& p) { p.fixed_rho = "NaN"; },
                  "Error in parm.dat: record 27 (fixed_rho) is missing or unreadable", ""},
        CheckCase{"infiniteFixedGamma", [](Parm& p) { p.fixed_gamma = "-Infinity"; },
                  "Error in parm.dat: record 31 (fixed_gamma) is missing or unreadable", ""},
        CheckCase{"overflowingFixedGamma", [](Parm& p) { p.fixed_gamma = "1e999"; },
                  "Error in parm.dat: record 31 (fixed_gamma) is missing or unreadable", ""}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return i.param.name; });

// The upper limit from its accepted side: with nvar = 3, numagg = 2 passes, while the table above
// has 3 refused.
TEST_F(InTempDir, NumaggOneBelowNvarPasses) {
  Parm p = Parm::echo_reference();
  p.numagg = "2";
  EXPECT_EQ(load(p), "");
}

TEST_F(InTempDir, IntervalModeClearsFixGammaBeforeBoundsCheck) {
  // rho_type I resets fix_gamma, so the bounds rule may then run.
  Parm p = Parm::echo_reference();
  p.equilibrium = "B";
  p.rho_type = "I";
  p.fix_gamma = "T";
  EXPECT_EQ(load(p), "");
}

// ---- missing records ----

TEST_F(InTempDir, LastTwoRecordsMayBeMissing) {
  st_.settings.fixedeffects = 1;  // a previous run's value does not survive
  // 42 records leave out both optional ones, and 43 below leave out the last; either way
  // fixedeffects must be 0 and the file accepted.
  EXPECT_EQ(load(Parm::echo_reference(), 42), "");
  EXPECT_EQ(st_.settings.fixedeffects, 0);
  // The second load overwrites parm.dat in the same directory and uses the same st_, so it also
  // shows that loading twice in one process works.
  EXPECT_EQ(load(Parm::echo_reference(), 43), "");
  EXPECT_EQ(st_.settings.fixedeffects, 0);
}

// This record is treated more mildly than the others: "three" for nvar stops the run, but a word
// here counts as 0.
TEST_F(InTempDir, UnreadableFixedEffectsIsZero) {
  Parm p = Parm::echo_reference();
  p.fixedeffects = "none";
  EXPECT_EQ(load(p), "");
  EXPECT_EQ(st_.settings.fixedeffects, 0);
}

struct MissingCase {
  // The message must name the record after this count when the file is cut there: 12 present
  // records give record 13.
  int records;  // records present
  std::string message;
};

class Missing : public InTempDir, public ::testing::WithParamInterface<MissingCase> {};

// The log must not exist, because the required records are all read before it is created.
TEST_P(Missing, NamesTheFirstMissingRecord) {
  EXPECT_EQ(load(Parm::echo_reference(), GetParam().records), GetParam().message);
  EXPECT_FALSE(fs::exists("norv.log"));
}

// Runs from an empty file up to 41 records, the longest one still refused: record 42 is the last
// that is required.
INSTANTIATE_TEST_SUITE_P(
    Records, Missing,
    ::testing::Values(
        MissingCase{0, "Error in parm.dat: record 1 (label) is missing or unreadable"},
        MissingCase{2, "Error in parm.dat: record 3 (maxgroupsize) is missing or unreadable"},
        MissingCase{12,
                    "Error in parm.dat: record 13 (number of DFP searches) is missing or "
                    "unreadable"},
        MissingCase{41,
                    "Error in parm.dat: record 42 (name of the bootstrap-sample file) is "
                    "missing or unreadable"}));

// Calls the reader directly, since load would write the very file that has to be absent.
TEST_F(InTempDir, ParmFileAbsent) {
  try {
    read_parm_file(st_.origin.starttime, st_.exec.progress);
    // Reached when the reader returns without stopping; without it the test would pass with
    // nothing checked.
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    // The message names the current directory, which differs from run to run, so that part is
    // asked for here instead of being written out.
    EXPECT_EQ(e.what(), "Error: parm.dat file not found in " + fs::current_path().string() +
                            ": to begin, run norv-simulate there (it writes a simulated data set "
                            "and its parm.dat; norv-simulate --help), or copy parm.dat and "
                            "data.txt of the shipped example (examples/quickstart in NORV's "
                            "sources) and edit them");
  }
}

TEST_F(InTempDir, ParmFileNotOpenable) {
  // A directory of that name exists but cannot be read as a file, which gives this error without
  // relying on permissions, which would not hold back a superuser.
  fs::create_directory("parm.dat");
  try {
    read_parm_file(st_.origin.starttime, st_.exec.progress);
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(e.what(), "Error: parm.dat file exists but cannot be opened");
  }
}

TEST_F(InTempDir, LogCreatedAnew) {
  // Leaves an earlier log behind: the new one must replace it, not be added to its end.
  write_file("norv.log", "old contents\r\nmore\r\n");
  ASSERT_EQ(load(Parm::echo_reference()), "");
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], " NORV 1.1");
  // Compares the 17 characters before the time and leaves the time itself to the next test.
  EXPECT_EQ(lines[1].substr(0, 17), " Time started:   ");
  EXPECT_FALSE(has_line(lines, "old contents"));
}

TEST_F(InTempDir, StartedLineUsesStartTime) {
  // Ten characters of time as hhmmss.sss, padded with 70 blanks to 80. The log must add the colons
  // and drop the padding: 093005.000 becomes 09:30:05.000.
  st_.origin.starttime = std::string("093005.000") + std::string(70, ' ');
  ASSERT_EQ(load(Parm::echo_reference()), "");
  EXPECT_EQ(log_lines()[1], " Time started:   09:30:05.000");
}

// ---- parmsa.dat ----

struct SaCase {
  std::string name;
  // The file's full text: a title, then a name and a value in turn, so the values stand on records
  // 3, 5, 7, 9 and 11.
  std::string file;  // "" for no file
  AnnealingTuning expected;
};

class Parmsa : public InTempDir, public ::testing::WithParamInterface<SaCase> {};

// Covers what ends up in the tuning; the warnings and stops that go with such files have their own
// tests below.
TEST_P(Parmsa, ValuesOrDefaults) {
  if (!GetParam().file.empty()) write_file("parmsa.dat", GetParam().file);
  // None of these values is a default, so a field left over from here instead of being set by
  // read_parmsa would show.
  st_.tuning = AnnealingTuning{1, 2, 3.0, 4.0, 5.0};
  st_.tuning = read_parmsa(st_.settings.logfile, st_.exec.progress);
  const AnnealingTuning& e = GetParam().expected;
  EXPECT_EQ(st_.tuning.ns, e.ns);
  EXPECT_EQ(st_.tuning.nt, e.nt);
  EXPECT_EQ(st_.tuning.t, e.t);
  EXPECT_EQ(st_.tuning.rt, e.rt);
  EXPECT_EQ(st_.tuning.eps, e.eps);
}

// The defaults are 10, 10, 2.0, 0.5 and 0.01, and each value falls back alone: "five" for nt
// leaves nt at 10, yet t, rt and eps after it are still read. A null value, written as a comma or
// a slash, also keeps the default. The last case takes values just inside the ranges, such as
// 0.999 for rt.
INSTANTIATE_TEST_SUITE_P(
    Files, Parmsa,
    ::testing::Values(
        SaCase{"absent", "", AnnealingTuning{10, 10, 2.0, 0.5, 0.01}},
        SaCase{"full", "SA\nns\n20\nnt\n5\nt\n1.5\nrt\n0.85\neps\n1e-3\n",
               AnnealingTuning{20, 5, 1.5, 0.85, 0.001}},
        SaCase{"truncated", "SA\nns\n20\nnt\n5\n", AnnealingTuning{20, 5, 2.0, 0.5, 0.01}},
        SaCase{"badValue", "SA\nns\n20\nnt\nfive\nt\n3\nrt\n0.7\neps\n0.02\n",
               AnnealingTuning{20, 10, 3.0, 0.7, 0.02}},
        SaCase{"notFinite", "SA\nns\n20\nnt\n5\nt\nNaN\nrt\nInfinity\neps\n1e999\n",
               AnnealingTuning{20, 5, 2.0, 0.5, 0.01}},
        SaCase{"nullValues", "SA\nns\n,\nnt\n/\nt\n4\nrt\n,\neps\n/\n",
               AnnealingTuning{10, 10, 4.0, 0.5, 0.01}},
        SaCase{"edgesOfTheRanges", "SA\nns\n1\nnt\n1\nt\n1e-3\nrt\n0.999\neps\n1e-12\n",
               AnnealingTuning{1, 1, 0.001, 0.999, 1e-12}}),
    [](const ::testing::TestParamInfo<SaCase>& i) { return i.param.name; });

// A value that cannot be read keeps its default, and a warning in the log (and on standard
// error) names the record and the text; a null value keeps it as the file asks, silently.
struct SaWarningCase {
  std::string name;
  std::string file;
  // The complete log expected, not a selection; empty when no warning may be written.
  std::vector<std::string> log;
};

class ParmsaWarnings : public InTempDir, public ::testing::WithParamInterface<SaWarningCase> {};

TEST_P(ParmsaWarnings, NameTheRecordAndTheDefault) {
  write_file("parmsa.dat", GetParam().file);
  // Starts from an empty log, so that whatever it holds afterwards was written by read_parmsa.
  write_file("norv.log", "");
  // No parm.dat is loaded here, so the log's name is set by hand, in the 12-character form that
  // load leaves in the settings.
  st_.settings.logfile = pad_text("norv.log", 12);
  st_.tuning = read_parmsa(st_.settings.logfile, st_.exec.progress);
  EXPECT_EQ(log_lines(), GetParam().log);
}

// A real number for a count is not cut: 2.5 for ns leaves the default 10. A file that ends early
// gives one warning for all the values it lacks; with six records it stops after the name t, so
// record 7 is the first one missing. Null values give no warning.
INSTANTIATE_TEST_SUITE_P(
    Files, ParmsaWarnings,
    ::testing::Values(
        SaWarningCase{"hot",
                      "SA\nns\n20\nnt\n5\nt\nhot\nrt\n0.7\neps\n0.02\n",
                      {" WARNING: parmsa.dat: record 7 (t): 'hot' cannot be read as a number; the "
                       "default 2.0 is used"}},
        SaWarningCase{"realForACount",
                      "SA\nns\n2.5\nnt\n5\nt\n3\nrt\n0.7\neps\n0.02\n",
                      {" WARNING: parmsa.dat: record 3 (ns): '2.5' cannot be read as a whole "
                       "number; the default 10 is used"}},
        SaWarningCase{"notFinite",
                      "SA\nns\n20\nnt\n5\nt\n3\nrt\nNaN\neps\n0.02\n",
                      {" WARNING: parmsa.dat: record 9 (rt): 'NaN' is not a finite number; the "
                       "default 0.5 is used"}},
        SaWarningCase{"truncated",
                      "SA\nns\n20\nnt\n5\nt\n",
                      {" WARNING: parmsa.dat ends before record 7; these values keep their "
                       "defaults: t 2.0, rt 0.5, eps 0.01"}},
        SaWarningCase{"nullValues", "SA\nns\n,\nnt\n/\nt\n4\nrt\n,\neps\n/\n", {}}),
    [](const ::testing::TestParamInfo<SaWarningCase>& i) { return i.param.name; });

// Values read but outside their range stop the run, in the log as well.
struct SaRangeCase {
  std::string name;
  std::string record;  // its text replaces the value of that record
  int index;           // 0 ns, 1 nt, 2 t, 3 rt, 4 eps
  std::string message;
};

class ParmsaRange : public InTempDir, public ::testing::WithParamInterface<SaRangeCase> {};

// A value out of range is treated more strictly than an unreadable one: it stops the run instead
// of falling back to the default.
TEST_P(ParmsaRange, StopsNamingTheRecordAndTheRule) {
  // All five are within their ranges, so the one replaced below is the sole cause of the stop.
  std::vector<std::string> values{"20", "5", "1.5", "0.85", "1e-3"};
  values[static_cast<std::size_t>(GetParam().index)] = GetParam().record;
  // The value with index i lands on record 3 + 2i, which the message must name: index 3, rt, is on
  // record 9.
  write_file("parmsa.dat", "SA\nns\n" + values[0] + "\nnt\n" + values[1] + "\nt\n" + values[2] +
                               "\nrt\n" + values[3] + "\neps\n" + values[4] + "\n");
  write_file("norv.log", "");
  st_.settings.logfile = pad_text("norv.log", 12);
  try {
    st_.tuning = read_parmsa(st_.settings.logfile, st_.exec.progress);
    // FAIL also returns from the test, so the log is not examined when no stop came.
    FAIL() << "no stop";
  } catch (const FatalStop& e) {
    EXPECT_EQ(e.what(), GetParam().message);
  }
  // The log must hold this one record and nothing else: the thrown message with a leading blank.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{" " + GetParam().message}));
}

// The limits themselves are refused: 0 for each value and 1 for rt. The message repeats the text
// as written, so "0.0" stays "0.0". The last case would pass the range check, as "1,5" reads as 1,
// but it must stop all the same instead of running with a value the file did not mean.
INSTANTIATE_TEST_SUITE_P(
    Values, ParmsaRange,
    ::testing::Values(
        SaRangeCase{"nsZero", "0", 0,
                    "Error in parmsa.dat: record 3 (ns) is 0, must be at least 1"},
        SaRangeCase{"ntNegative", "-3", 1,
                    "Error in parmsa.dat: record 5 (nt) is -3, must be at least 1"},
        SaRangeCase{"tZero", "0.0", 2,
                    "Error in parmsa.dat: record 7 (t) is 0.0, must be positive"},
        SaRangeCase{"tNegative", "-1.5", 2,
                    "Error in parmsa.dat: record 7 (t) is -1.5, must be positive"},
        SaRangeCase{
            "rtZero", "0", 3,
            "Error in parmsa.dat: record 9 (rt) is 0, must be greater than 0 and less than 1"},
        SaRangeCase{
            "rtOne", "1", 3,
            "Error in parmsa.dat: record 9 (rt) is 1, must be greater than 0 and less than 1"},
        SaRangeCase{"rtAboveOne", "1.5", 3,
                    "Error in parmsa.dat: record 9 (rt) is 1.5, must be greater than 0 and less "
                    "than 1"},
        SaRangeCase{"epsZero", "0", 4,
                    "Error in parmsa.dat: record 11 (eps) is 0, must be positive"},
        SaRangeCase{"epsNegative", "-0.01", 4,
                    "Error in parmsa.dat: record 11 (eps) is -0.01, must be positive"},
        SaRangeCase{"decimalComma", "1,5", 2,
                    "Error in parmsa.dat: record 7 (t): '1,5' is read as 1 because a comma "
                    "separates values; write the decimal point as a period"}),
    [](const ::testing::TestParamInfo<SaRangeCase>& i) { return i.param.name; });

}  // namespace
}  // namespace norv
