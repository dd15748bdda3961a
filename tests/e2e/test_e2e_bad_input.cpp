// The real program on faulty input: each case is a small set of files (and a command line
// or a file system that fails it), the exact standard-error text and exit status it must
// give, and what the log must hold. A bad file stops the run naming the file, the record or
// line and the text found; a run that goes on with a warning or note still completes and
// writes its results. No case changes a file that was there before the run, and no stopped
// run leaves a results file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/faults.h"
#include "support/files.h"
#include "support/parm_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using norv_test::file_exists;
using norv_test::FileState;
using norv_test::read_file;
using norv_test::snapshot;
using norv_test::write_file;

// Six observations of two variables with two friends each, for nobs 6 and maxgroupsize 3;
// small enough for a complete estimation in a fraction of a second.
const std::vector<std::string> kRecords = {"1 0.5 0.3 1.2", "0 0 -0.4 0.1",   "1 1 1.1 -0.3",
                                           "0 0.5 0.2 0.9", "1 0.5 -1.0 0.4", "0 1 0.7 -1.2"};

// Everything one case puts in place before the run. base() supplies a set that works, a case's
// change function alters what it needs, write_inputs() turns the file members into files, and the
// test body uses the remaining members when it prepares the directory and starts the program.
struct Inputs {
  norv_test::Parm parm;
  bool parm_file = true;
  // Each Inputs holds its own copy of kRecords, so a case may edit, insert or replace lines
  // without touching the next case. An element may itself contain a line end and then gives more
  // than one line in the file.
  std::vector<std::string> data = kRecords;  // its lines, each ended by CR LF
  // Written byte for byte, with no line ends added, which is what the UTF-16 case needs for its
  // zero bytes. An empty value means the lines are used, so this member cannot ask for an empty
  // data file.
  std::string data_bytes;                    // instead of the lines, when not empty
  // Where the data are really written, relative to the test directory. The name that parm.dat
  // gives is parm.datafile, a separate setting: a case that moves the file must change both, while
  // dataFileAbsent changes only the setting to make the two disagree.
  std::string data_path = "data.dat";
  std::string parmsa;             // parmsa.dat, none when empty
  std::string draws;              // u.dat, none when empty
  std::string boot;               // boot.dat, none when empty
  std::vector<std::string> args;  // the command line
  std::vector<std::string> env;   // NAME=value added to the environment
  // Run with the fault library, the log taking no byte: a disk without room.
  bool full_disk = false;
  // Changes the directory once the files are written (permissions, links).
  void (*prepare)(const fs::path& dir) = nullptr;
  // Needed by the cases that expect "Permission denied": a process running as root passes over the
  // permission bits, and the run would then go on instead of stopping.
  bool as_user = false;  // permissions bind the program (see RunOptions)
};

// nobs must agree with the six lines of kRecords for the unchanged set to run quietly. With 5 the
// program adds a note about the unused record, and with 7 it stops for too few records, as
// moreRecordsThanNobs and dataTooFewRecords show.
Inputs base() {
  Inputs in;
  in.parm.nobs = "6";
  return in;
}

// Annealing, with parmsa.dat holding these values.
void annealing(Inputs& in, const std::string& ns, const std::string& nt, const std::string& t,
               const std::string& rt, const std::string& eps) {
  // Zero searches selects annealing, the method whose tuning values come from parmsa.dat.
  in.parm.nrestarts = "0";
  // A title and then label and value in turn, so the values stand in records 3, 5, 7, 9 and 11,
  // the numbers the expected messages name. They are passed as text so that "1.0" is quoted back
  // as written and a word such as "hot" can stand in for a number.
  in.parmsa =
      "SA tuning\nns\n" + ns + "\nnt\n" + nt + "\nt\n" + t + "\nrt\n" + rt + "\neps\n" + eps + "\n";
}

// Draws for maxgroupsize 3 and nsim 4, loaded from u.dat: each record this line.
void loaded_draws(Inputs& in, int records = 4, const std::string& line = "0.5 0.25 0.75") {
  // The default of 4 records matches nsim and the three values on a line match maxgroupsize 3.
  // Fewer records give the stop of drawsTooFewRecords, and a fourth value on each line gives the
  // note of drawsForLargerGroups.
  in.parm.load_draws = "T";
  // Lines are appended to what draws already holds, so a second call on the same Inputs would add
  // records. The default line takes 14 characters with its line end, an offset that some cases
  // rely on to reach record 2.
  for (int j = 0; j < records; ++j) in.draws += line + "\n";
}

// A column of the number of friends (2 for each) after the friends' average.
void friends_column(Inputs& in) {
  for (std::string& r : in.data) {
    // Position of the second blank, which ends the friends' average. In "1 0.5 0.3 1.2" the blanks
    // found are at 1 and 5, and the insertion at 5 gives "1 0.5 2 0.3 1.2". A record must
    // therefore be separated by single blanks when this is called.
    const std::size_t second = r.find(' ', r.find(' ') + 1);
    r.insert(second, " 2");
  }
}

// A column of the number of friends, announced by maxgroupsize 0, and record i (from 0)
// replaced by this one.
void friends_record(Inputs& in, std::size_t i, const std::string& record) {
  in.parm.maxgroupsize = "0";
  // The column goes into all records first and the replacement follows, so the replacing record
  // must already hold its own number of friends. In the other order it would gain a second one.
  friends_column(in);
  in.data[i] = record;
}

// The bootstrap resample read from boot.dat, with the draws.
void loaded_resample(Inputs& in, const std::string& rows) {
  // The draws come along so that both random inputs of the bootstrap run are read from files. Rows
  // are given as complete text, line ends included, one row number of the data file to a line.
  loaded_draws(in);
  in.parm.bootstrap = "T";
  in.boot = rows;
}

// Every record of the data over two lines: its first two values, then the rest.
void records_over_two_lines(Inputs& in) {
  for (std::string& r : in.data) r.replace(r.find(' ', r.find(' ') + 1), 1, "\r\n");
}

// Writes the files of a case into the directory. It has to run before the case's prepare function,
// which may take away the permission to create files there.
void write_inputs(const fs::path& dir, const Inputs& in) {
  if (in.parm_file) write_file(dir / "parm.dat", in.parm.text());
  const fs::path data = dir / in.data_path;
  // Creates "sub" for a data path such as "sub/data.dat". For a plain name the parent is the test
  // directory itself, which exists, and nothing happens.
  fs::create_directories(data.parent_path());
  std::string records = in.data_bytes;
  if (records.empty()) {
    for (const std::string& r : in.data) records += r + "\r\n";
  }
  write_file(data, records);
  // The three optional files are left out when their text is empty, so a case without them also
  // shows that the program does not need them for its settings.
  if (!in.parmsa.empty()) write_file(dir / "parmsa.dat", in.parmsa);
  if (!in.draws.empty()) write_file(dir / "u.dat", in.draws);
  if (!in.boot.empty()) write_file(dir / "boot.dat", in.boot);
}

// One row of the table below. The members are filled by position, which lets LOGGED supply status,
// err and log with one argument; reordering them would break both the rows and that macro.
struct BadInput {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  std::string name;
  // A plain function pointer: the lambdas of the table cannot capture anything, and helpers that
  // take only an Inputs, such as friends_column, can be named directly.
  void (*change)(Inputs&);
  int status;
  // May contain {dir}, which the test replaces by the path of its temporary directory, since that
  // path is not known when the table is written.
  std::string err;   // standard error, exactly
  std::string log;   // "": no log is created; "-": not looked at; else a record the log holds
  // Relative to the test directory and looked at only when the expected status is 0; rows for
  // stopped runs leave it empty.
  std::string made;  // a file a completed run must have written
};

// Combines a temporary directory for each case with the table row as parameter, so no case sees
// the files of another.
class BadInputE2E : public norv_test::InTempDir, public ::testing::WithParamInterface<BadInput> {};

// Builds the inputs, records the state of the directory, runs the program once and then compares
// status, standard error, log and files. The checks are EXPECT ones, so a failing case reports all
// its differences and not just the first.
TEST_P(BadInputE2E, MessageStatusAndNothingWrittenOver) {
  const BadInput& c = GetParam();
  Inputs in = base();
  c.change(in);
  write_inputs(dir(), in);
  // After the files are written and before the snapshot: a log, link or directory made here counts
  // as having been there before the run, and the program must leave it as it is.
  if (in.prepare != nullptr) in.prepare(dir());
  const std::map<std::string, FileState> before = snapshot(dir());

  // Seeded: a completed run's standard error holds any warning of its search (a gain still to
  // be had), which with draws from the clock would come and go from run to run. Standard
  // output and error go elsewhere, so that the directory holds only what the program made.
  const norv_test::TempDir outputs("norv_outputs");
  norv_test::RunOptions options{.env = {"NORV_SEED=1"},
                                .stdout_file = (outputs / "stdout.txt").string(),
                                .stderr_file = (outputs / "stderr.txt").string(),
                                .as_user = in.as_user};
  // Added behind the seed, and before the fault settings below, so that the list handed to
  // faults() already holds the case's own variables.
  options.env.insert(options.env.end(), in.env.begin(), in.env.end());
  if (in.full_disk) {
    // The limit of 0 bytes applies to norv.log by name, so the very first write to the log meets
    // the full disk.
    options.env.push_back("NORV_FAULT_FULL=norv.log:0");
    options.env = norv_test::faults(options.env);
  }
  const norv_test::Outcome o = norv_test::run_program(NORV_BINARY, in.args, dir(), options);
  // readOnlyDirectory takes away write permission, without which an ordinary user cannot delete
  // the entries of a directory. The owner's permissions are given back as soon as the program has
  // ended, so that the temporary directory can be removed; other bits stay as they are.
  fs::permissions(dir(), fs::perms::owner_all, fs::perm_options::add);

  EXPECT_EQ(o.status, c.status);
  std::string expected = c.err;
  // Replaces each {dir} in turn until none is left; 5 is the length of that mark.
  for (std::size_t at; (at = expected.find("{dir}")) != std::string::npos;)
    expected.replace(at, 5, dir().string());
  // A usage error is followed by the usage text, which the command-line tests look at.
  const std::size_t usage = c.status == 2 ? o.err.find("\n\n") : std::string::npos;
  // The cut keeps the first of the two line ends, because the expected message ends with one. For
  // "norv: --seed is given more than once", a blank line and the usage text, only the message line
  // with its line end is compared. With any other expected status the whole text must match.
  EXPECT_EQ(usage == std::string::npos ? o.err : o.err.substr(0, usage + 1), expected);
  // An empty expectation is a check in itself: the program must have stopped before it created its
  // log, as for settings found wrong while parm.dat is read.
  if (c.log.empty()) {
    EXPECT_FALSE(file_exists(dir() / "norv.log"));
  } else if (c.log != "-") {
    // The message must be a complete record of the log, after an earlier record and one leading
    // blank. Blanks beyond that first one count, which is why the expected text of illegalRhoType
    // begins with four and ends with padding. On failure the whole log is printed.
    EXPECT_NE(read_file(dir() / "norv.log").find("\r\n " + c.log + "\r\n"), std::string::npos)
        << read_file(dir() / "norv.log");
  }
  // Nothing that was there is changed, whatever the run did.
  const std::map<std::string, FileState> after = snapshot(dir());
  // Goes through the entries of before only: new files such as the log are allowed, while an old
  // entry that vanished or differs fails under its own name.
  for (const auto& [name, state] : before) {
    const auto now = after.find(name);
    EXPECT_TRUE(now != after.end() && now->second == state) << name << " changed";
  }
  // A completed run must have left its file. For a stopped one the presence of each results file
  // is compared with that before the run, not simply required to be absent, because
  // danglingResultsLink puts a results.dat there itself.
  if (c.status == 0) {
    EXPECT_TRUE(file_exists(dir() / c.made)) << c.made;
  } else {
    // Nothing is reported for a stopped run.
    for (const char* made : {"results.dat", "results.dat.csv"})
      EXPECT_EQ(after.count(made), before.count(made)) << made;
  }
}

// Gives the standard-error form of a message. The log holds the bare message, so rows that check
// both pass the two forms separately, or use LOGGED.
std::string stop(const std::string& message) {
  return norv_test::stop_text(message);
}

// The text of a fatal stop that is also written to the log.
#define LOGGED(message) 1, stop(message), message

const std::string kMissing =
    "missing (an empty field or a slash before it); every value must be given";
// Begins with a blank because it continues a message that ends with the name as it was read, for
// example 'out/results.dat' read as 'out'. kDecimalComma is joined to its message in the same way.
const std::string kSlashInName =
    " because a slash ends an unquoted name; quote the name ('...') to use it as it is written";
const std::string kDecimalComma =
    " because a comma separates values; write the decimal point as a period";
// Follows the value directly, hence the comma at its start. Both ends of the range are excluded,
// and the cases for 0 and for 1.0 each test one of them.
const std::string kRtRule = ", must be greater than 0 and less than 1";
// Shared by two cases, with and without a column of friends in the data, to show that the
// setting's range is reported whatever the data file looks like.
const std::string kGroupSizeTwelve =
    "Error in parm.dat: record 3 (maxgroupsize) is 12: maxgroupsize > 11, not allowed (groups of "
    "at most 11 members; 0 reads each number of friends from the data file)";
// The 5 values are choice, average, number of friends and 2 variables; without the friends column
// a record has 4. The same lines would also fit 3 variables, so the message has to offer both ways
// out.
const std::string kFriendsColumnNotAnnounced =
    "Error: every line of the data file 'data.dat' holds 5 values, but a record holds 4 (own "
    "choice, friends' average and 2 variables): for a data file with a column of the number of "
    "friends after the friends' average, set maxgroupsize to 0 (it is 1 or more, so no such "
    "column is read); otherwise set nvar to 3";
// The record for nvar 2 without a friends column: 1 + 1 + 2 values. Cases that change either
// setting spell out their own count.
const std::string kFourValues = "4 values (own choice, friends' average and 2 variables)";
// Starts with the closing quote of the field: a case supplies the line number, the opening quote
// and the field itself, such as '0,9.
const std::string kSeparators =
    "' has a comma between digits, while blanks or tabs separate the values: a decimal comma, "
    "or a second kind of separator. Write the decimal point as a period, and separate the "
    "values by blanks, tabs or commas, one kind in a file";
// The count follows maxgroupsize, which is 3 in the cases that use this text.
const std::string kDraws = "3 values (a draw for each member of the largest group, of 3)";
// Followed in each case by the system's own text for the error, so the expected message tells a
// refused permission from a directory in the way or a full disk.
const std::string kCannotOpenLog = "Error: Cannot open log file 'norv.log': ";

// Each row becomes a test named Files/BadInputE2E.MessageStatusAndNothingWrittenOver/ followed by
// the row's name, which the function at the end returns; a single case can be run by filtering on
// it.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInputE2E,
    ::testing::Values(
        // parmsa.dat: values read but out of range
        BadInput{"annealingStagesZero",
                 [](Inputs& in) { annealing(in, "0", "5", "1.5", "0.85", "1e-3"); },
                 LOGGED("Error in parmsa.dat: record 3 (ns) is 0, must be at least 1"), ""},
        BadInput{"annealingStepsZero",
                 [](Inputs& in) { annealing(in, "5", "0", "1.5", "0.85", "1e-3"); },
                 LOGGED("Error in parmsa.dat: record 5 (nt) is 0, must be at least 1"), ""},
        BadInput{"temperatureNegative",
                 [](Inputs& in) { annealing(in, "5", "5", "-2", "0.85", "1e-3"); },
                 LOGGED("Error in parmsa.dat: record 7 (t) is -2, must be positive"), ""},
        BadInput{"coolingZero", [](Inputs& in) { annealing(in, "5", "5", "1.5", "0", "1e-3"); },
                 LOGGED("Error in parmsa.dat: record 9 (rt) is 0" + kRtRule), ""},
        BadInput{"coolingOne", [](Inputs& in) { annealing(in, "5", "5", "1.5", "1.0", "1e-3"); },
                 LOGGED("Error in parmsa.dat: record 9 (rt) is 1.0" + kRtRule), ""},
        BadInput{"toleranceNegative",
                 [](Inputs& in) { annealing(in, "5", "5", "1.5", "0.85", "-0.01"); },
                 LOGGED("Error in parmsa.dat: record 11 (eps) is -0.01, must be positive"), ""},
        // values that cannot be read, or are missing
        BadInput{"dataValueNotANumber", [](Inputs& in) { in.data[2] = "1 1 abc -0.3"; }, 1,
                 stop("Error: data file record 3 (line 3), value 3: 'abc' is not a number"), "-",
                 ""},
        BadInput{"dataEmptyField", [](Inputs& in) { friends_record(in, 1, "0,0,2,,0.1"); }, 1, stop("Error: data file record 2 (line 2), value 4: " + kMissing), "-", ""},
        BadInput{"dataTooFewRecords", [](Inputs& in) { in.parm.nobs = "7"; }, 1,
                 stop("Error: Data file has too few records: 6 read, nobs is 7"), "-", ""},
        BadInput{"drawNotANumber",
                 [](Inputs& in) {
                   loaded_draws(in);
                   // The first record covers positions 0 to 13, so a search from 14 finds the 0.25
                   // of record 2, the value the message names.
                   in.draws.replace(in.draws.find("0.25", 14), 4, "x");
                 },
                 1, stop("Error: ufile record 2 (line 2), value 2: 'x' is not a number"), "-", ""},
        BadInput{"drawsTooFewRecords", [](Inputs& in) { loaded_draws(in, 3); }, 1,
                 stop("Error: ufile has too few records: 3 read, nsim is 4"), "-", ""},
        BadInput{"bootstrapRowNotANumber",
                 [](Inputs& in) {
                   loaded_draws(in);
                   in.parm.bootstrap = "T";
                   in.boot = "1\n2\nthree\n4\n5\n6\n";
                 },
                 1, stop("Error: bootfile record 3 (line 3), value 1: 'three' is not a number"), "-",
                 ""},
        BadInput{"bootstrapTooFewRecords",
                 [](Inputs& in) {
                   loaded_draws(in);
                   in.parm.bootstrap = "T";
                   in.boot = "1\n2\n3\n4\n5\n";
                 },
                 1, stop("Error: bootfile does not contain enough records: 5 read, nobs is 6"), "-",
                 ""},
        // group sizes
        BadInput{"elevenFriends", [](Inputs& in) { friends_record(in, 3, "0 0.5 11 0.2 0.9"); }, 1,
                 stop("Error: data file record 4 (line 4): number of friends is 11, at most 10 "
                      "allowed (groups of at most 11)"),
                 "-", ""},
        BadInput{"groupSizeSettingTwelve", [](Inputs& in) { in.parm.maxgroupsize = "12"; },
                 LOGGED(kGroupSizeTwelve), ""},
        // The range, not the data file's columns: the data are not read.
        BadInput{"groupSizeTwelveWithAFriendsColumn",
                 [](Inputs& in) {
                   in.parm.maxgroupsize = "12";
                   friends_column(in);
                 },
                 LOGGED(kGroupSizeTwelve), ""},
        BadInput{"friendsColumnNotAnnounced", friends_column, 1,
                 stop(kFriendsColumnNotAnnounced),
                 "-", ""},
        BadInput{"moreRecordsThanNobs", [](Inputs& in) { in.parm.nobs = "5"; }, 0,
                 "Note: using the first 5 of 6 records of the data file 'data.dat' (nobs is 5)\n",
                 "Note: using the first 5 of 6 records of the data file 'data.dat' (nobs is 5)",
                 "results.dat"},
        // records as the lines hold them
        BadInput{"lineOneValueShortWithLinesAfterIt",
                 [](Inputs& in) {
                   in.parm.nobs = "5";
                   in.data[2] = "1 1 1.1";
                 },
                 1,
                 stop("Error: data file 'data.dat' line 3 (record 3) holds 3 values ('1 1 1.1'), "
                      "but a record is a line of " +
                      kFourValues),
                 "-", ""},
        BadInput{"lineOneValueLong", [](Inputs& in) { in.data[4] += " 7"; }, 1,
                 stop("Error: data file 'data.dat' line 5 (record 5) holds 5 values ('1 0.5 -1.0 "
                      "0.4 7'), but a record is a line of " +
                      kFourValues),
                 "-", ""},
        BadInput{"recordMissingItsLastValue", [](Inputs& in) { in.data[5] = "0 1 0.7"; }, 1,
                 stop("Error: Data file has too few records: 5 read, nobs is 6; record 6 (line 6) "
                      "holds 3 of its " +
                      kFourValues),
                 "-", ""},
        BadInput{"nvarOneTooHigh", [](Inputs& in) { in.parm.nvar = "3"; }, 1,
                 stop("Error: every line of the data file 'data.dat' holds 4 values, but a record "
                      "holds 5 (own choice, friends' average and 3 variables): set nvar to 2, the "
                      "variables these lines hold"),
                 "-", ""},
        BadInput{"nvarOneTooLowWithAFriendsColumn",
                 [](Inputs& in) {
                   // A record is now 1 + 1 + 1 + 1 = 4 values against the 5 on each line. With the
                   // friends column already announced, one more variable is the only advice left.
                   in.parm.maxgroupsize = "0";
                   in.parm.nvar = "1";
                   friends_column(in);
                 },
                 1,
                 stop("Error: every line of the data file 'data.dat' holds 5 values, but a record "
                      "holds 4 (own choice, friends' average, number of friends and 1 variable): "
                      "set nvar to 2, the variables these lines hold"),
                 "-", ""},
        // A record may continue on the next line when every record does so and ends at a
        // line's end; one that ends inside a line stops the run.
        BadInput{"recordsOverTwoLines", records_over_two_lines, 0, "", "-", "results.dat"},
        BadInput{"recordEndingInsideALine",
                 [](Inputs& in) {
                   records_over_two_lines(in);
                   in.data[3] = "0 0.5\r\n0.2 0.9 1";
                 },
                 1,
                 stop("Error: data file 'data.dat' line 8: record 4 (lines 7 to 8) ends after 2 of "
                      "the line's 3 values; a record holds " +
                      kFourValues +
                      ", and in this file each begins on a new line and ends at the end of one: "
                      "'0.2 0.9 1'"),
                 "-", ""},
        BadInput{"decimalComma", [](Inputs& in) { in.data[1] = "0 0 0,8047486259 0.1"; }, 1,
                 stop("Error: data file 'data.dat' line 2: '0,8047486259" + kSeparators), "-", ""},
        BadInput{"decimalCommaInTheLastField", [](Inputs& in) { in.data[3] = "0 0.5 0.2 0,9"; },
                 1, stop("Error: data file 'data.dat' line 4: '0,9" + kSeparators), "-", ""},
        BadInput{"decimalCommaBetweenTabs", [](Inputs& in) { in.data[0] = "1\t0,5\t0.3\t1.2"; }, 1,
                 stop("Error: data file 'data.dat' line 1: '0,5" + kSeparators), "-", ""},
        BadInput{"commasAndBlanksMixed", [](Inputs& in) { in.data[2] = "1 1,1.1 -0.3"; }, 1,
                 stop("Error: data file 'data.dat' line 3: '1,1.1" + kSeparators), "-", ""},
        BadInput{"semicolons", [](Inputs& in) { in.data[0] = "1;0,5;0,3;1,2"; }, 1,
                 stop("Error: data file 'data.dat' line 1: values separated by semicolons "
                      "('1;0,5;0,3;1,2'); separate them by blanks, tabs or commas, and write the "
                      "decimal point as a period"),
                 "-", ""},
        BadInput{"commaSeparated",
                 [](Inputs& in) {
                   // The decimal points stay periods, so "1 0.5 0.3 1.2" becomes "1,0.5,0.3,1.2",
                   // with the comma as the only separator. Unlike the mixed cases above, this must
                   // run without a message.
                   for (std::string& r : in.data)
                     for (char& ch : r) ch = ch == ' ' ? ',' : ch;
                 },
                 0, "", "-", "results.dat"},
        // A spreadsheet's "CSV UTF-8": the mark before the header line is skipped.
        BadInput{"byteOrderMark",
                 [](Inputs& in) { in.data.insert(in.data.begin(), "\xEF\xBB\xBFsmokes,avg,age,income"); },
                 0, "", "-", "results.dat"},
        BadInput{"utf16",
                 [](Inputs& in) {
                   // The byte order mark of little-endian UTF-16. Each character that follows is
                   // plain ASCII and takes two bytes, itself and a zero. One record is enough
                   // although nobs is 6, because the encoding is reported and not the missing
                   // records.
                   in.data_bytes = std::string("\xFF\xFE", 2);
                   for (const char ch : std::string("1 0.5 0.3 1.2\r\n")) {
                     in.data_bytes.push_back(ch);
                     in.data_bytes.push_back('\0');
                   }
                 },
                 1,
                 stop("Error: the data file 'data.dat' is UTF-16 text, which cannot be read: save "
                      "it as plain text or UTF-8 (in a spreadsheet: CSV, or CSV UTF-8)"),
                 "-", ""},
        // The header's count against what the records hold (the records hold 4).
        BadInput{"headerNamesFiveColumns",
                 [](Inputs& in) { in.data.insert(in.data.begin(), "y avg n age income"); }, 0,
                 "WARNING: the header line of the data file 'data.dat' names 5 columns, the "
                 "records hold 4: the names are not used\n",
                 "WARNING: the header line of the data file 'data.dat' names 5 columns, the "
                 "records hold 4: the names are not used",
                 "results.dat"},
        // Header and records of 5 columns against parm.dat's 4: the stop, and no warning
        // that counts the records wrongly.
        BadInput{"headerAndRecordsOfFiveColumns",
                 [](Inputs& in) {
                   // The column must be added before the header line is inserted; otherwise the
                   // header would be treated as a record and get a " 2" among its names.
                   friends_column(in);
                   in.data.insert(in.data.begin(), "y avg n age income");
                 },
                 1,
                 stop(kFriendsColumnNotAnnounced),
                 "-", ""},
        BadInput{"friendsCountNotWhole", [](Inputs& in) { friends_record(in, 1, "0 0 2.5 -0.4 0.1"); },
                 1,
                 stop("Error: data file record 2 (line 2): number of friends is 2.5, must be a "
                      "whole number"),
                 "-", ""},
        BadInput{"averageOffTheGrid",
                 [](Inputs& in) {
                   // With 2 friends the possible averages are 0, 0.5 and 1. Here 0.3 times 2 is
                   // 0.6 and 0.7 times 2 is 1.4, so neither is a whole number of friends. The
                   // warning counts both records but describes only the first, where 0.6 is used
                   // as 1.
                   in.data[1] = "0 0.3 -0.4 0.1";
                   in.data[3] = "0 0.7 0.2 0.9";
                 },
                 0,
                 "WARNING: 2 records of the data file 'data.dat' hold a friends' average that is "
                 "not a whole number of friends over the number of friends; the first, record 2 "
                 "(line 2) has the average 0.3 with 2 friends, used as 1 of 2 choosing 1\n",
                 "-", "results.dat"},
        BadInput{"drawsLineShort",
                 [](Inputs& in) {
                   loaded_draws(in);
                   in.draws.replace(in.draws.find("0.75", 14), 4, "");
                 },
                 1,
                 stop("Error: ufile 'u.dat' line 2 (record 2) holds 2 values ('0.5 0.25'), but a "
                      "record is a line of " +
                      kDraws),
                 "-", ""},
        BadInput{"drawsDecimalComma", [](Inputs& in) { loaded_draws(in, 4, "0,5 0,25 0,75"); }, 1, stop("Error: ufile 'u.dat' line 1: '0,5" + kSeparators), "-", ""},
        BadInput{"drawsForLargerGroups",
                 [](Inputs& in) { loaded_draws(in, 4, "0.5 0.25 0.75 0.1"); },
                 0,
                 "Note: every line of the ufile 'u.dat' holds 4 draws; the run uses the first 3 "
                 "of each (groups of up to 3)\n",
                 "Note: every line of the ufile 'u.dat' holds 4 draws; the run uses the first 3 "
                 "of each (groups of up to 3)",
                 "results.dat"},
        BadInput{"bootstrapLineOfTwoRows",
                 [](Inputs& in) { loaded_resample(in, "1\n2 3\n4\n5\n6\n1\n"); }, 1,
                 stop("Error: bootfile 'boot.dat' line 2 (record 2) holds 2 values ('2 3'), but a "
                      "record is a line of 1 value (a row number of the data file)"),
                 "-", ""},
        // parm.dat's options, named with their record and value
        BadInput{"illegalEquilibriumType", [](Inputs& in) { in.parm.equilibrium = "Q"; }, 1,
                 stop("Fatal error in parm.dat: chosen equilibrium_type not allowed: record 17 "
                      "(equilibrium_type) is 'Q'; its first letter must be L, H, R, B, M or P"),
                 "Fatal error in parm.dat: equilibrium_type=Q            not allowed", ""},
        BadInput{"illegalRhoType", [](Inputs& in) { in.parm.rho_type = "Z"; }, 1,
                 stop("Fatal error in parm.dat: Illegal value for rho_type: record 25 (rho_type) "
                      "is 'Z'; its first letter must be X, E, F or I (or a logical .T. or .F.)"),
                 "    Fatal error in parm.dat: Illegal value for rho_type: Z           ", ""},
        BadInput{"fixedEffectsWithoutTheCorrection",
                 [](Inputs& in) { in.parm.numagg = in.parm.fixedeffects = "1"; }, 0,
                 "WARNING: parm.dat: record 44 (fixedeffects) is 1, but correct_underreporting is "
                 "F: the fixed effects only group the reporting rates of the underreporting "
                 "correction, so they change nothing in this run\n",
                 "WARNING: parm.dat: record 44 (fixedeffects) is 1, but correct_underreporting is "
                 "F: the fixed effects only group the reporting rates of the underreporting "
                 "correction, so they change nothing in this run",
                 "results.dat"},
        BadInput{"noParmFile", [](Inputs& in) { in.parm_file = false; }, 1,
                 stop("Error: parm.dat file not found in {dir}: to begin, run norv-simulate there "
                      "(it writes a simulated data set and its parm.dat; norv-simulate --help), or "
                      "copy parm.dat and data.txt of the shipped example (examples/quickstart in "
                      "NORV's sources) and edit them"),
                 "", ""},
        BadInput{"annealingTemperatureHot",
                 [](Inputs& in) { annealing(in, "10", "10", "hot", "0.5", "0.01"); }, 0,
                 "WARNING: parmsa.dat: record 7 (t): 'hot' cannot be read as a number; the "
                 "default 2.0 is used\n",
                 "WARNING: parmsa.dat: record 7 (t): 'hot' cannot be read as a number; the "
                 "default 2.0 is used",
                 "results.dat"},
        // the log and the results where they cannot be written
        BadInput{"readOnlyDirectory",
                 [](Inputs& in) {
                   in.as_user = true;
                   in.prepare = [](const fs::path& d) {
                     using fs::perms;
                     // Everyone may read and enter the directory but nobody may write to it, so
                     // parm.dat can still be read while norv.log cannot be created.
                     fs::permissions(d, perms::owner_read | perms::owner_exec | perms::group_read |
                                            perms::group_exec | perms::others_read |
                                            perms::others_exec);
                   };
                 },
                 1, stop(kCannotOpenLog + "Permission denied"), "", ""},
        BadInput{"logIsADirectory",
                 [](Inputs& in) {
                   // The log column of this row is "-" because norv.log exists, as a directory:
                   // neither the check for its absence nor a search of its text would make sense.
                   in.prepare = [](const fs::path& d) { fs::create_directory(d / "norv.log"); };
                 },
                 1, stop(kCannotOpenLog + "Is a directory"), "-", ""},
        BadInput{"readOnlyLog",
                 [](Inputs& in) {
                   in.as_user = true;
                   in.prepare = [](const fs::path& d) {
                     write_file(d / "norv.log", " an earlier run's log\r\n");
                     fs::permissions(d / "norv.log", fs::perms::owner_read | fs::perms::group_read |
                                                         fs::perms::others_read);
                     // Opens the directory to everyone, so that the refusal can only come from the
                     // permissions of the log file. The earlier log must survive unchanged, which
                     // the comparison of snapshots checks.
                     fs::permissions(d, fs::perms::all);
                   };
                 },
                 1, stop(kCannotOpenLog + "Permission denied"), "-", ""},
        BadInput{"diskWithoutRoom", [](Inputs& in) { in.full_disk = true; }, 1,
                 stop(kCannotOpenLog + "No space left on device"), "-", ""},
        BadInput{"danglingResultsLink",
                 [](Inputs& in) {
                   in.prepare = [](const fs::path& d) {
                     // The target is taken relative to the link's own directory, and "gone" does
                     // not exist there, so creating the file through the link fails. The log is a
                     // separate file and still receives the message.
                     fs::create_symlink("gone/results.dat", d / "results.dat");
                   };
                 },
                 LOGGED("Error: Unable to write results to file results.dat (a symbolic link to "
                        "gone/results.dat): No such file or directory"),
                 ""},
        BadInput{"resultsLinkToAFileNotYetMade",
                 [](Inputs& in) {
                   in.prepare = [](const fs::path& d) {
                     // Here the directory of the link's target exists and only the file is
                     // missing. The row expects out/results.dat to appear, so the results must be
                     // written through the link and not in its place.
                     fs::create_directory(d / "out");
                     fs::create_symlink("out/results.dat", d / "results.dat");
                   };
                 },
                 0, "", "-", "out/results.dat"},
        // the command line
        BadInput{"directoryThatIsNot", [](Inputs& in) { in.args = {"-C", "/nonexistent"}; }, 2,
                 "norv: -C /nonexistent: cannot work in this directory: No such file or directory "
                 "(see norv --help)\n",
                 "", ""},
        BadInput{"repeatedOption", [](Inputs& in) { in.args = {"--seed", "1", "--seed", "2"}; },
                 2, "norv: --seed is given more than once\n", "", ""},
        BadInput{"runsWithoutBootstrap", [](Inputs& in) { in.args = {"--runs", "3"}; }, 0,
                 "WARNING: --runs 3 counts the replications of a bootstrap series, and bootstrap "
                 "is F in this run's settings: one estimate is made\n",
                 "WARNING: --runs 3 counts the replications of a bootstrap series, and bootstrap "
                 "is F in this run's settings: one estimate is made",
                 "results.dat"},
        // settings in parm.dat that the free-format reading would take otherwise
        BadInput{
            "fixedRhoDecimalComma",
            [](Inputs& in) {
              in.parm.rho_type = "F";
              // As the values of a record are separated by commas, reading stops after the 0 and
              // would silently fix rho at 0 instead of 0.3. The run has to stop before the log is
              // created.
              in.parm.fixed_rho = "0,3";
            },
            1, stop("Error in parm.dat: record 27 (fixed_rho): '0,3' is read as 0" + kDecimalComma),
            "", ""},
        BadInput{
            "fixedGammaDecimalComma",
            [](Inputs& in) {
              in.parm.fix_gamma = "T";
              // Text after a value is allowed in a record; the message quotes only the field
              // '1,25' and not the remark behind it.
              in.parm.fixed_gamma = "1,25 (the peer effect)";
            },
            1,
            stop("Error in parm.dat: record 31 (fixed_gamma): '1,25' is read as 1" + kDecimalComma),
            "", ""},
        // file names
        BadInput{"dataFileAbsent", [](Inputs& in) { in.parm.datafile = "mydata.txt"; }, 1,
                 stop("datafile not found: 'mydata.txt'"), "-", ""},
        BadInput{"resultsInADirectory", [](Inputs& in) { in.parm.resultfile = "out/results.dat"; },
                 1,
                 stop("Error in parm.dat: record 37 (name of the results file): 'out/results.dat' "
                      "is read as 'out'" +
                      kSlashInName),
                 "", ""},
        BadInput{"dataInADirectory",
                 [](Inputs& in) {
                   in.parm.datafile = "sub/data.dat";
                   // The file really is where the setting points, so the stop can only come from
                   // the slash in the unquoted name and not from a missing file.
                   in.data_path = "sub/data.dat";
                 },
                 1,
                 stop("Error in parm.dat: record 33 (name of the data file): 'sub/data.dat' is "
                      "read as 'sub'" +
                      kSlashInName),
                 "", ""},
        BadInput{"absoluteDataPath", [](Inputs& in) { in.parm.datafile = "/tmp/data.dat"; }, 1,
                 stop("Error in parm.dat: record 33 (name of the data file): '/tmp/data.dat' is "
                      "read as a blank name" +
                      kSlashInName),
                 "", ""},
        BadInput{"quotedNameWithADirectory",
                 [](Inputs& in) {
                   // The counterpart of dataInADirectory: the same path and the same file, but
                   // with quotes inside the record, so the slash belongs to the name and the run
                   // completes.
                   in.parm.datafile = "'sub/data.dat'";
                   in.data_path = "sub/data.dat";
                 },
                 0, "", "-", "results.dat"}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return i.param.name; });

}  // namespace
