// File names in parm.dat as the user wrote them: whole (longer than 12 characters, with a
// directory when quoted), across a kill and a resume too; an unquoted name that a blank
// would cut is refused; and no file the run writes may be one of its other files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using norv_test::read_file;
using norv_test::TinyRun;

// A GHK point estimate on loaded draws with these names in parm.dat; the files named are
// created where the names say (their directories too).
TinyRun named(const std::string& data, const std::string& log, const std::string& results,
              const std::string& draws = "draws.dat") {
  // The names go in exactly as parm.dat will show them, quotes and trailing comments included, so
  // a caller that needs a path must pass them through unquoted() first.
  TinyRun s;
  s.parm.simulator = "G";
  s.parm.datafile = data;
  s.parm.logfile = log;
  s.parm.resultfile = results;
  s.parm.ufile = draws;
  return s;
}

// A name as a path: without the quotes a quoted name is written with.
std::string unquoted(const std::string& name) {
  // Testing the opening quote is enough here because the quoted names in the tests are closed too:
  // 'out/run 1.log' loses its first and last character. A name with a comment after it, such as
  // norv.log   ! the log, has no quote in front and comes back whole, comment included.
  return name.size() >= 2 && name.front() == '\'' ? name.substr(1, name.size() - 2) : name;
}

// The inputs are written from a copy with bare names, since those must work as paths. parm.dat is
// written last, from the untouched settings, so that the program reads the quotes and comments
// that the test is about.
void write_named_inputs(const fs::path& dir, const TinyRun& s) {
  TinyRun plain = s;
  plain.parm.datafile = unquoted(s.parm.datafile);
  plain.parm.ufile = unquoted(s.parm.ufile);
  // The directories of the log and results file are made as well, although the run creates those
  // files itself. For './sub/../data.txt' this makes sub, without which the path would not lead to
  // data.txt.
  for (const std::string& name : {plain.parm.datafile, plain.parm.ufile, unquoted(s.parm.logfile),
                                  unquoted(s.parm.resultfile)}) {
    const fs::path parent = (dir / name).parent_path();
    if (!fs::exists(parent)) fs::create_directories(parent);
  }
  norv_test::write_inputs(dir, plain);
  norv_test::write_file(dir / "parm.dat", s.parm.text());
}

// The test reads files by position: index 0 must be the log and index 1 the results file, both as
// bare names without quotes or comments.
struct Written {
  const char* name;
  TinyRun settings;
  std::vector<std::string> files;  // made by the run: the log, the results file, ...
};

// GoogleTest finds this function by argument type and prints the case's name instead of the bytes
// of the struct.
void PrintTo(const Written& w, std::ostream* os) {
  *os << w.name;
}

class NamesAsWritten : public norv_test::InTempDir,
                       public ::testing::WithParamInterface<Written> {};

TEST_P(NamesAsWritten, AreTheFilesTheRunUses) {
  const Written& w = GetParam();
  write_named_inputs(dir(), w.settings);
  const norv_test::Outcome o = norv_test::run_norv(dir(), {.env = {"NORV_SEED=1"}});
  ASSERT_TRUE(o.exited && o.status == 0) << o.err;
  EXPECT_EQ(o.err, "");  // no warning about the names
  for (const std::string& f : w.files) EXPECT_TRUE(fs::exists(dir() / f)) << f;
  const std::string log = read_file(dir() / w.files[0]);
  EXPECT_NE(log.find(" Data is in file " + unquoted(w.settings.parm.datafile)), std::string::npos);
  // The results name is taken from files[1], not from the settings, because in one case the
  // settings hold results.out   # the rows, and the comment must not reach the log.
  EXPECT_NE(log.find(" Results will be reported in file " + w.files[1]), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamesAsWritten,
    ::testing::Values(Written{"long_plain_names",
                              named("teens_wave1_data.csv", "estimation_run1.log",
                                    "results_of_run1.dat", "draws_for_run1.dat"),
                              {"estimation_run1.log", "results_of_run1.dat",
                               "results_of_run1.dat.csv"}},
                      Written{"quoted_with_directories",
                              named("'in/teens_wave1.csv'", "'out/run 1.log'", "'out/results.dat'"),
                              {"out/run 1.log", "out/results.dat", "out/results.dat.csv"}},
                      Written{"comment_after_a_name",
                              named("data.txt", "norv.log   ! the log", "results.out   # the rows"),
                              {"norv.log", "results.out", "results.out.csv"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The files in apart exist before the run because the test's own inputs put them there. They must
// keep their bytes, and they are exempt from the check that no output file exists.
struct Refused {
  const char* name;
  TinyRun settings;
  std::string message;             // of the stop
  std::vector<std::string> apart;  // files left as the test wrote them
};

void PrintTo(const Refused& r, std::ostream* os) {
  *os << r.name;
}

class NamesRefused : public norv_test::InTempDir, public ::testing::WithParamInterface<Refused> {};

// Stopped before the log is created: status 1, the message, and nothing written over.
TEST_P(NamesRefused, StopBeforeAnyFileIsWritten) {
  const Refused& r = GetParam();
  write_named_inputs(dir(), r.settings);
  std::vector<std::string> before;
  // The contents are taken after the inputs are written and before the program starts, so a later
  // difference can come from the run alone.
  for (const std::string& f : r.apart) before.push_back(read_file(dir() / f));
  const norv_test::Outcome o = norv_test::run_norv(dir());
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, norv_test::stop_text(r.message));
  for (std::size_t i = 0; i < r.apart.size(); ++i)
    EXPECT_EQ(read_file(dir() / r.apart[i]), before[i]) << r.apart[i];
  // These are the default output names plus the checkpoint and its lock. A clash must be found
  // before the first of them is created, which also covers the case where check.dat is itself the
  // refused name.
  for (const char* f : {"norv.log", "results.out", "results.out.csv", "check.dat", "check.lock"})
    EXPECT_TRUE(std::find(r.apart.begin(), r.apart.end(), f) != r.apart.end() ||
                !fs::exists(dir() / f))
        << f;
}

// Shared ending of the messages for two files with one name. The case of the unquoted blank is
// refused for another reason and does without it.
const std::string kOwn = "; every file of a run needs a name of its own";

// The record blamed depends on the pair: a results file named as the data is reported at record
// 37, but a log and results file with one name at record 35, the log's. './sub/../data.txt'
// differs from data.txt as text and is still refused, so comparing the spelling would not be
// enough.
INSTANTIATE_TEST_SUITE_P(
    Names, NamesRefused,
    ::testing::Values(
        Refused{"unquoted_name_with_a_blank",
                named("data.txt", "my run.log", "results.out"),
                "Error in parm.dat: record 35 (name of the log file): 'my run.log' is read as "
                "'my' because a blank ends an unquoted name; quote the name ('...') to use it as "
                "it is written",
                {}},
        Refused{"results_named_check_dat",
                named("data.txt", "norv.log", "check.dat"),
                "Error in parm.dat: record 37 (name of the results file): 'check.dat' is the "
                "checkpoint" +
                    kOwn,
                {}},
        Refused{"log_named_parm_dat",
                named("data.txt", "parm.dat", "results.out"),
                "Error in parm.dat: record 35 (name of the log file): 'parm.dat' is the "
                "parameter file" +
                    kOwn,
                {"parm.dat"}},
        Refused{"results_named_as_the_data",
                named("data.txt", "norv.log", "data.txt"),
                "Error in parm.dat: record 37 (name of the results file): 'data.txt' is the data "
                "file (record 33)" +
                    kOwn,
                {"data.txt"}},
        Refused{"data_reached_by_another_path",
                named("data.txt", "norv.log", "'./sub/../data.txt'"),
                "Error in parm.dat: record 37 (name of the results file): './sub/../data.txt' is "
                "the data file (record 33)" +
                    kOwn,
                {"data.txt"}},
        Refused{"results_named_as_the_log",
                named("data.txt", "norv.log", "norv.log"),
                "Error in parm.dat: record 35 (name of the log file): 'norv.log' is the results "
                "file (record 37)" +
                    kOwn,
                {}},
        Refused{"log_named_as_the_table",
                named("data.txt", "results.out.csv", "results.out"),
                "Error in parm.dat: record 35 (name of the log file): 'results.out.csv' is the "
                "results file's table (record 37, with .csv)" +
                    kOwn,
                {}},
        Refused{"draws_named_as_the_data",
                [] {
                  // The lambda is called on the spot because named() has no parameter for
                  // load_draws. Data and draws both get the name data.txt.
                  TinyRun s = named("data.txt", "norv.log", "results.out", "data.txt");
                  s.parm.load_draws = "F";  // the run would write its draws over the data
                  return s;
                }(),
                "Error in parm.dat: record 39 (name of the file of draws): 'data.txt' is the data "
                "file (record 33)" +
                    kOwn,
                {"data.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A run with long names and directories, killed just after its first checkpoint and
// resumed: the resumed run writes where the first one did (the checkpoint's trailer keeps
// the names whole).
TEST(NamesAcrossAResume, StayWhole) {
  norv_test::TempDir tmp;
  const fs::path dir = tmp.path();
  TinyRun s = named("'in/teens_wave1.csv'", "estimation_run1.log", "'out/results_of_run1.dat'");
  s.parm.nobs = "200";
  write_named_inputs(dir, s);
  // An undisturbed run on the same inputs serves twice: its trace tells at which call the first
  // checkpoint is put in place, and its results file is what the resumed run must reproduce.
  const fs::path reference = dir / "reference";
  fs::create_directories(reference);
  write_named_inputs(reference, s);
  ASSERT_EQ(norv_test::run_norv(
                reference,
                {.env = norv_test::faults({"NORV_FAULT_TRACE=" + (reference / "trace").string()})})
                .status,
            0);
  const std::size_t first_save =
      norv_test::call_number(norv_test::read_trace(reference / "trace"), "rename", "check.dat.tmp");
  // Zero means that the rename was not found in the trace. The kill would then fall on call 1,
  // before a checkpoint could exist.
  ASSERT_GT(first_save, 0u);

  // The kill comes one call after the rename: if the trace has it as call 57, the run dies at call
  // 58, with check.dat complete. This relies on both runs making the same calls up to that point.
  const norv_test::Outcome killed = norv_test::run_norv(
      dir, {.env = norv_test::faults({"NORV_FAULT_KILL_AT=" + std::to_string(first_save + 1)})});
  ASSERT_EQ(killed.signal, SIGKILL) << "the run ended before its first checkpoint";
  ASSERT_TRUE(fs::exists(dir / "check.dat"));
  const norv_test::Outcome resumed = norv_test::run_norv(dir);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
  // The notice must show the full names and say that parm.dat is not read, so the names can have
  // come from the checkpoint alone.
  EXPECT_NE(resumed.err_with_progress.find("log estimation_run1.log, results "
                                           "out/results_of_run1.dat); parm.dat is not read"),
            std::string::npos)
      << resumed.err_with_progress;
  EXPECT_EQ(read_file(dir / "out/results_of_run1.dat"),
            read_file(reference / "out/results_of_run1.dat"));
  EXPECT_NE(read_file(dir / "estimation_run1.log").find(" Time restarted from checkpoint:"),
            std::string::npos);
  // This is the results name cut to its first 16 characters, the file that a shortened name would
  // have produced.
  EXPECT_FALSE(fs::exists(dir / "out/results_of_r"));
}

}  // namespace
