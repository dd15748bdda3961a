// The real program on faulty input files: each case is a small set of files, the exact
// standard-error text and exit status it must give, and what the log must hold. A bad file
// stops the run naming the file, the record and the text found; a run that goes on with a
// warning or note still completes and writes its results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/parm_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using norv_test::file_exists;
using norv_test::read_file;
using norv_test::write_file;

// Six observations of two variables with two friends each, for nobs 6 and maxgroupsize 3;
// small enough for a complete estimation in a fraction of a second.
const std::vector<std::string> kRecords = {"1 0.5 0.3 1.2", "0 0 -0.4 0.1",   "1 1 1.1 -0.3",
                                           "0 0.5 0.2 0.9", "1 0.5 -1.0 0.4", "0 1 0.7 -1.2"};

struct Inputs {
  norv_test::Parm parm;
  std::vector<std::string> data = kRecords;
  std::string data_path = "data.dat";
  std::string parmsa;  // parmsa.dat, none when empty
  std::string draws;   // u.dat, none when empty
  std::string boot;    // boot.dat, none when empty
};

Inputs base() {
  Inputs in;
  in.parm.nobs = "6";
  return in;
}

// Annealing, with parmsa.dat holding these values.
void annealing(Inputs& in, const std::string& ns, const std::string& nt, const std::string& t,
               const std::string& rt, const std::string& eps) {
  in.parm.nrestarts = "0";
  in.parmsa =
      "SA tuning\nns\n" + ns + "\nnt\n" + nt + "\nt\n" + t + "\nrt\n" + rt + "\neps\n" + eps + "\n";
}

// Draws for maxgroupsize 3 and nsim 4, loaded from u.dat.
void loaded_draws(Inputs& in, int records = 4) {
  in.parm.load_draws = "T";
  for (int j = 0; j < records; ++j) in.draws += "0.5 0.25 0.75\n";
}

// A column of the number of friends (2 for each) after the friends' average.
void friends_column(Inputs& in) {
  for (std::string& r : in.data) {
    const std::size_t second = r.find(' ', r.find(' ') + 1);
    r.insert(second, " 2");
  }
}

struct BadInput {
  std::string name;
  void (*change)(Inputs&);
  int status;
  std::string err;   // standard error, exactly
  std::string log;   // "": no log is created; "-": not looked at; else a record the log holds
  std::string made;  // a file a completed run must have written
};

class BadInputE2E : public norv_test::InTempDir, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputE2E, MessageAndStatus) {
  const BadInput& c = GetParam();
  Inputs in = base();
  c.change(in);
  write_file(dir() / "parm.dat", in.parm.text());
  const fs::path data = dir() / in.data_path;
  fs::create_directories(data.parent_path());
  std::string records;
  for (const std::string& r : in.data) records += r + "\r\n";
  write_file(data, records);
  if (!in.parmsa.empty()) write_file(dir() / "parmsa.dat", in.parmsa);
  if (!in.draws.empty()) write_file(dir() / "u.dat", in.draws);
  if (!in.boot.empty()) write_file(dir() / "boot.dat", in.boot);

  // Seeded: a completed run's standard error holds any warning of its search (a gain still to
  // be had), which with draws from the clock would come and go from run to run.
  const norv_test::Outcome o = norv_test::run_norv(dir(), {.env = {"NORV_SEED=1"}});
  EXPECT_EQ(o.status, c.status);
  EXPECT_EQ(o.err, c.err);
  if (c.log.empty()) {
    EXPECT_FALSE(file_exists(dir() / "norv.log"));
  } else if (c.log != "-") {
    EXPECT_NE(read_file(dir() / "norv.log").find("\r\n " + c.log + "\r\n"), std::string::npos)
        << read_file(dir() / "norv.log");
  }
  if (c.status == 0) {
    EXPECT_TRUE(file_exists(dir() / c.made)) << c.made;
  } else {
    EXPECT_FALSE(file_exists(dir() / "results.dat"));  // nothing reported for a stopped run
  }
}

std::string stop(const std::string& message) {
  return norv_test::stop_text(message);
}

// The text of a fatal stop that is also written to the log.
#define LOGGED(message) 1, stop(message), message

const std::string kMissing =
    "missing (an empty field or a slash before it); every value must be given";
const std::string kSlashInName =
    " because a slash ends an unquoted name; quote the name ('...') to use it as it is written";
const std::string kDecimalComma =
    " because a comma separates values; write the decimal point as a period";
const std::string kRtRule = ", must be greater than 0 and less than 1";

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
                 stop("Error: data file record 3, value 3: 'abc' is not a number"), "-", ""},
        BadInput{"dataEmptyField",
                 [](Inputs& in) {
                   in.parm.maxgroupsize = "0";
                   friends_column(in);
                   in.data[1] = "0,0,2,,0.1";
                 },
                 1, stop("Error: data file record 2, value 4: " + kMissing), "-", ""},
        BadInput{"dataTooFewRecords", [](Inputs& in) { in.parm.nobs = "7"; }, 1,
                 stop("Error: Data file has too few records: 6 read, nobs is 7"), "-", ""},
        BadInput{"drawNotANumber",
                 [](Inputs& in) {
                   loaded_draws(in);
                   in.draws.replace(in.draws.find("0.25", 14), 4, "x");
                 },
                 1, stop("Error: ufile record 2, value 2: 'x' is not a number"), "-", ""},
        BadInput{"drawsTooFewRecords", [](Inputs& in) { loaded_draws(in, 3); }, 1,
                 stop("Error: ufile has too few records: 3 read, nsim is 4"), "-", ""},
        BadInput{"bootstrapRowNotANumber",
                 [](Inputs& in) {
                   loaded_draws(in);
                   in.parm.bootstrap = "T";
                   in.boot = "1\n2\nthree\n4\n5\n6\n";
                 },
                 1, stop("Error: bootfile record 3, value 1: 'three' is not a number"), "-", ""},
        BadInput{"bootstrapTooFewRecords",
                 [](Inputs& in) {
                   loaded_draws(in);
                   in.parm.bootstrap = "T";
                   in.boot = "1\n2\n3\n4\n5\n";
                 },
                 1, stop("Error: bootfile does not contain enough records: 5 read, nobs is 6"), "-",
                 ""},
        // group sizes
        BadInput{"elevenFriends",
                 [](Inputs& in) {
                   in.parm.maxgroupsize = "0";
                   friends_column(in);
                   in.data[3] = "0 0.5 11 0.2 0.9";
                 },
                 1,
                 stop("Error: data file record 4: number of friends is 11, at most 10 allowed "
                      "(groups of at most 11)"),
                 "-", ""},
        BadInput{"groupSizeSettingTwelve", [](Inputs& in) { in.parm.maxgroupsize = "12"; }, 1,
                 stop("maxgroupsize > 11, not allowed"), "-", ""},
        BadInput{"friendsColumnNotAnnounced", friends_column, 1,
                 stop("Error: every record of the data file holds 5 values, but parm.dat "
                      "announces 4 (own choice, friends' average and 2 variables, no column of "
                      "the number of friends since maxgroupsize is 1 or more); for a data file "
                      "with that column set maxgroupsize to 0"),
                 "-", ""},
        BadInput{"moreRecordsThanNobs", [](Inputs& in) { in.parm.nobs = "5"; }, 0,
                 "Note: using the first 5 of 6 records of the data file 'data.dat' (nobs is 5)\n",
                 "Note: using the first 5 of 6 records of the data file 'data.dat' (nobs is 5)",
                 "results.dat"},
        // settings in parm.dat that the free-format reading would take otherwise
        BadInput{
            "fixedRhoDecimalComma",
            [](Inputs& in) {
              in.parm.rho_type = "F";
              in.parm.fixed_rho = "0,3";
            },
            1, stop("Error in parm.dat: record 27 (fixed_rho): '0,3' is read as 0" + kDecimalComma),
            "", ""},
        BadInput{
            "fixedGammaDecimalComma",
            [](Inputs& in) {
              in.parm.fix_gamma = "T";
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
                   in.parm.datafile = "'sub/data.dat'";
                   in.data_path = "sub/data.dat";
                 },
                 0, "", "-", "results.dat"}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return i.param.name; });

}  // namespace
