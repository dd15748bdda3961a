// load_data and resample on real files in a temporary directory: the arrays built from the
// data file, rounding, the derived group size, the draws written and read back, bootstrap
// rows drawn and read, every stop message, and the choice between fresh and resumed runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/checkpoint.h"
#include "run/fatal.h"
#include "run/load_data.h"
#include "run/state.h"
#include "support/files.h"
#include "support/parm_file.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using norv_test::Parm;
using norv_test::read_file;
using norv_test::write_file;

// Five observations, nvar 2, no friends column; lines end in CR LF or LF.
const char* const kData =
    "1 0.5 10 -1\r\n"
    "0 0.0 20 -2\r\n"
    "1 1.0 30 -3\n"
    "0 0.25 40 -4\r\n"
    "1 0.75 50 -5\r\n";

// Fixture for the tests here: each one fills a `Parm`, hands it with the data text to `load`, and
// then compares either the returned stop message or the arrays left in `st_`. File names are
// relative, so the tests depend on the working directory that the base class sets up.
class LoadData : public norv_test::InTempDir {
 protected:
  void SetUp() override {
    norv_test::InTempDir::SetUp();
    // Generator state 1 is fixed because the expected Halton shift and the bootstrap rows below
    // are worked out from it; another state changes both.
    st_.rng.restore({.x = 1, .seeded = true});
    st_.origin.starttime = pad_text("101112.000", 80);
  }
  // Writes parm.dat and the data file, runs load_data; returns the stop message or "".
  std::string load(const Parm& p, const std::string& data) {
    // Both files are rewritten on each call, but `u.dat`, `boot.dat` and the rest stay, so a
    // second `load` in one test can read what the first one wrote.
    write_file("parm.dat", p.text());
    write_file("data.dat", data);
    return load_only();
  }
  // Runs on whatever files are already in the directory, which the resume test needs after
  // deleting `parm.dat`. Only `FatalStop` becomes a message; another exception escapes and fails
  // the test, so "" means that `load_data` returned normally.
  std::string load_only() {
    try {
      load_data(st_);
    } catch (const FatalStop& e) {
      return e.what();
    }
    return "";
  }

  // `load_data` fills this in place. A test that needs a state with nothing left from an earlier
  // load swaps a new `RunState` in.
  RunState st_;
};

TEST_F(LoadData, RunTimeFieldsResetOnReload) {
  // Each field first gets a value different from the one expected below, so the checks can pass
  // only if `load_data` itself writes the fields.
  st_.mode.istart = 3;
  st_.mode.istep = 7;
  st_.mode.dfpstop = 12.0;
  st_.mode.gammahat = 1.0;
  st_.mode.gamma_lo = 0.5;
  st_.mode.gamma_hi = 2.0;
  ASSERT_EQ(load(Parm{}, kData), "");
  EXPECT_EQ(st_.mode.istart, 1);
  EXPECT_EQ(st_.mode.istep, 1);
  EXPECT_EQ(st_.mode.dfpstop, -1e50);
  EXPECT_EQ(st_.mode.gammahat, 0.0);
  EXPECT_EQ(st_.mode.gamma_lo, 0.0);
  EXPECT_EQ(st_.mode.gamma_hi, 0.0);
}

TEST_F(LoadData, ArraysFromAFileWithoutFriendsColumn) {
  ASSERT_EQ(load(Parm{}, kData), "");
  EXPECT_FALSE(st_.resume.has_value());
  EXPECT_EQ(st_.settings.maxgroupsize, 3);
  EXPECT_EQ(st_.data.y, (std::vector<double>{1, 0, 1, 0, 1}));
  EXPECT_EQ(st_.data.ygroup, (std::vector<double>{0.5, 0, 1, 0.25, 0.75}));
  // x is stored column by column: regressor j of observation i is at (j - 1) * 5 + (i - 1), so the
  // second regressor of observation 2 is x[6] = -2.
  EXPECT_EQ(st_.data.x, (std::vector<double>{10, 20, 30, 40, 50, -1, -2, -3, -4, -5}));
  // Without a friends column everyone gets maxgroupsize - 1 friends, here 3 - 1 = 2, and that
  // count scales the averages into `ygint`.
  EXPECT_EQ(st_.data.nfriends, (std::vector<int>{2, 2, 2, 2, 2}));
  EXPECT_EQ(st_.data.yint, (std::vector<int>{1, 0, 1, 0, 1}));
  // 2 x 0.25 = 0.5 and 2 x 0.75 = 1.5 round away from zero.
  EXPECT_EQ(st_.data.ygint, (std::vector<int>{1, 0, 2, 1, 2}));
  EXPECT_EQ(st_.best.bstar.size(), 5u);  // nvar + 3
  EXPECT_EQ(st_.data.reporting_rate.size(), 5u);
  EXPECT_EQ(st_.mode.istart, 1);
  EXPECT_EQ(st_.mode.istep, 1);
}

// Each case makes one size huge while it still fits a 32-bit int, so it is the memory estimate
// that has to stop the run. With 5 observations and 2000000000 regressors, x alone would be 10^10
// doubles, or 80 GB. The data file has five short records, so a check made after reading would
// give a different message.
TEST_F(LoadData, SizesThatCannotFitInMemoryStopBeforeAnythingIsAllocated) {
  struct Case {
    const char* nobs;
    const char* nvar;
    const char* nsim;
  };
  for (const Case c :
       {Case{"5", "2000000000", "4"}, Case{"2000000000", "2", "4"}, Case{"5", "2", "2000000000"}}) {
    Parm p;
    p.nobs = c.nobs;
    p.nvar = c.nvar;
    p.nsim = c.nsim;
    const std::string msg = load(p, kData);
    // `rfind` with position 0 can match only at the start, so this is a test for the prefix. The
    // text is checked in pieces because the amount of memory named in it varies with the case.
    EXPECT_EQ(msg.rfind("Error in parm.dat: nobs ", 0), 0u) << msg;
    EXPECT_NE(msg.find("GB of memory, more than this machine has"), std::string::npos) << msg;
    EXPECT_NE(read_file("norv.log").find(msg), std::string::npos);  // logged as well
  }
}

TEST_F(LoadData, DrawsAreTheShiftedHaltonTransposeAndAreWritten) {
  ASSERT_EQ(load(Parm{}, kData), "");
  // The shift is the first double draw from state 1; points 11 and 12 of bases 2, 3, 5.
  const double r = 16807.0 / 2147483647.0;
  ASSERT_EQ(st_.u.size(), 12u);  // maxgroupsize 3 x nsim 4
  // u(k, j) at u[(j - 1) * 3 + (k - 1)]
  EXPECT_DOUBLE_EQ(st_.u[0], 0.8125 + r);
  // 11 is 102 in base 3; the digits mirrored behind the point give 2/3 + 0/9 + 1/27 = 19/27.
  EXPECT_DOUBLE_EQ(st_.u[1], 19.0 / 27 + r);
  EXPECT_DOUBLE_EQ(st_.u[2], 7.0 / 25 + r);  // 11 = 2 * 5 + 1: 1/5 + 2/25
  // The fourth element starts the second point: 12 is 1100 in base 2, mirrored 1/8 + 1/16 =
  // 0.1875. The same shift r is added to every element checked here.
  EXPECT_DOUBLE_EQ(st_.u[3], 0.1875 + r);
  // A line is three fields of 21 characters plus CR LF, 65 in all, which is the length compared
  // below.
  const std::string u = read_file("u.dat");
  // Each draw in 20 columns with 16 decimals after the separating blank.
  EXPECT_EQ(u.substr(0, 65), "   0.8125078263692594   0.7037115300729632   0.2800078263692595\r\n");
  // One line for each of the nsim = 4 points, each holding the draws of all three members.
  EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 4);
}

TEST_F(LoadData, LoadedDrawsEqualTheWrittenFile) {
  ASSERT_EQ(load(Parm{}, kData), "");
  // Copied now because the swap below moves the first state out of `st_`.
  const std::vector<double> first = st_.u;
  Parm p;
  p.load_draws = "T";
  RunState again;
  // A different generator state makes a silent redraw visible: from 999 the shift would be about
  // 0.0078 instead of 0.0000078, far outside the tolerance.
  again.rng.restore({.x = 999, .seeded = true});
  std::swap(st_, again);
  ASSERT_EQ(load(p, kData), "");
  ASSERT_EQ(st_.u.size(), first.size());
  // The file keeps 16 decimals, so the values agree to that precision.
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(st_.u[i], first[i], 1e-16);
  EXPECT_EQ(st_.rng.state(), 999);  // no draw is taken when the draws are loaded
}

TEST_F(LoadData, FriendsColumnGivesTheGroupSize) {
  Parm p;
  // With maxgroupsize 0 the third value of each record is the number of friends, and the group
  // size becomes the largest such number plus the person: 5 + 1 = 6.
  p.maxgroupsize = "0";
  ASSERT_EQ(load(p,
                 "1 0.5 3 10 -1\n"
                 "0 0.5 5 20 -2\n"
                 "1 0.0 0 30 -3\n"
                 "0 1.0 1 40 -4\n"
                 "1 0.2 3 50 -5\n"),
            "");
  EXPECT_EQ(st_.data.nfriends, (std::vector<int>{3, 5, 0, 1, 3}));
  EXPECT_EQ(st_.settings.maxgroupsize, 6);
  // 3 x 0.5 = 1.5 rounds to 2; 5 x 0.5 = 2.5 to 3; 3 x 0.2 = 0.6 to 1. Averages off the
  // grid of k / friends are used so, with one warning that names the first of them.
  EXPECT_EQ(st_.data.ygint, (std::vector<int>{2, 3, 0, 1, 1}));
  EXPECT_NE(read_file("norv.log")
                .find(" WARNING: 3 records of the data file 'data.dat' hold a friends' average "
                      "that is not a whole number of friends over the number of friends; the "
                      "first, record 1 (line 1) has the average 0.5 with 3 friends, used as 2 of "
                      "3 choosing 1\r\n"),
            std::string::npos);
  // The friends column is taken out before the regressors are stored, so x equals that of the file
  // without the column.
  EXPECT_EQ(st_.data.x, (std::vector<double>{10, 20, 30, 40, 50, -1, -2, -3, -4, -5}));
  // The draws follow the derived size, not the 0 in `parm.dat`: 6 members x 4 points = 24.
  EXPECT_EQ(st_.u.size(), 24u);
}

struct GroupCase {
  const char* maxgroupsize;
  const char* friends;  // the friends column of observation 3, when maxgroupsize is 0
  const char* message;
  // The maxgroupsize expected after loading; 0 marks a case that stops, for which the size is not
  // compared.
  int derived;
};

class GroupSize : public LoadData, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupSize, LimitOfEleven) {
  Parm p;
  p.maxgroupsize = GetParam().maxgroupsize;
  std::string data;
  for (int i = 1; i <= 5; ++i) {
    data += "1 0.5 ";
    // The friends value is added only when the settings call for it, since the record has four
    // values without it and five with it. The other four observations have 1 friend, so a 0 in
    // observation 3 still derives 1 + 1 = 2.
    if (p.maxgroupsize == "0") data += (i == 3 ? std::string(GetParam().friends) : "1") + " ";
    data += "1 2\n";
  }
  EXPECT_EQ(load(p, data), GetParam().message);
  if (GetParam().derived > 0) {
    EXPECT_EQ(st_.settings.maxgroupsize, GetParam().derived);
  }
}

// Both sides of each limit are covered. 10.0 is accepted as 10, while 10.6 is refused as not whole
// although it also exceeds 10. 1e30 is a whole number in double precision, so it meets the limit
// message, and it must be refused while still a double because it does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Limits, GroupSize,
    ::testing::Values(
        GroupCase{"12", "",
                  "Error in parm.dat: record 3 (maxgroupsize) is 12: maxgroupsize "
                  "> 11, not allowed (groups of at most 11 members; 0 reads each "
                  "number of friends from the data file)",
                  0},
        GroupCase{"11", "", "", 11}, GroupCase{"1", "", "", 1}, GroupCase{"0", "10", "", 11},
        GroupCase{"0", "11",
                  "Error: data file record 3 (line 3): number of friends is 11, at most 10 "
                  "allowed (groups of at most 11)",
                  0},
        GroupCase{"0", "10.0", "", 11},
        GroupCase{"0", "10.6",
                  "Error: data file record 3 (line 3): number of friends is 10.6, "
                  "must be a whole number",
                  0},
        GroupCase{"0", "2.5",
                  "Error: data file record 3 (line 3): number of friends is 2.5, "
                  "must be a whole number",
                  0},
        GroupCase{"0", "1e30",
                  "Error: data file record 3 (line 3): number of friends is 1e+30, at most 10 "
                  "allowed (groups of at most 11)",
                  0},
        GroupCase{"0", "0", "", 2}));

// `record4` replaces the fourth of five records; its number of values has to suit `maxgroupsize`,
// five when that is "0" and four otherwise.
struct BadData {
  const char* maxgroupsize;
  const char* record4;
  const char* message;
};

class DataValues : public LoadData, public ::testing::WithParamInterface<BadData> {};

TEST_P(DataValues, RejectedWithTheRecordNumber) {
  Parm p;
  p.maxgroupsize = GetParam().maxgroupsize;
  const std::string good = p.maxgroupsize == "0" ? "1 0.5 2 1 2\n" : "1 0.5 1 2\n";
  // Three good records come first so that the layout of the lines is settled before the bad one,
  // and a good one follows so that the file still has the five records nobs asks for.
  const std::string data = good + good + good + GetParam().record4 + "\n" + good;
  EXPECT_EQ(load(p, data), GetParam().message);
}

// The cases also fix which complaint wins: -0.25 friends is negative before it is fractional, and
// -Infinity is not finite before it is negative. Value numbers count from the own choice, so value
// 3 is the first regressor in a record of four but the number of friends in a record of five.
// 1e400 overflows to inf and is reported as not finite, not as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Messages, DataValues,
    ::testing::Values(
        BadData{"3", "0.4 0.5 1 2",
                "Error: data file record 4 (line 4): own choice is 0.4, must be 0 or 1"},
        BadData{"3", "-1 0.5 1 2",
                "Error: data file record 4 (line 4): own choice is -1, must be 0 or 1"},
        BadData{"3", "2 0.5 1 2",
                "Error: data file record 4 (line 4): own choice is 2, must be 0 or 1"},
        BadData{"3", "1 1.25 1 2",
                "Error: data file record 4 (line 4): friends' average is 1.25, must be between 0 "
                "and 1"},
        BadData{"3", "1 -0.1 1 2",
                "Error: data file record 4 (line 4): friends' average is -0.1, must be between 0 "
                "and 1"},
        BadData{
            "0", "1 0.5 -1 1 2",
            "Error: data file record 4 (line 4): number of friends is -1, must not be negative"},
        BadData{
            "0", "1 0.5 -0.25 1 2",
            "Error: data file record 4 (line 4): number of friends is -0.25, must not be negative"},
        BadData{"3", "1 0.5 NaN 2",
                "Error: data file record 4 (line 4): value 3 is nan, not a finite number"},
        BadData{"3", "1 0.5 1 1e400",
                "Error: data file record 4 (line 4): value 4 is inf, not a finite number"},
        BadData{"0", "1 0.5 -Infinity 1 2",
                "Error: data file record 4 (line 4): value 3 is -inf, not a finite number"},
        BadData{"3", "1 0.5 1 x",
                "Error: data file record 4 (line 4), value 4: 'x' is not a number"},
        // A data record has no optional values: a null value between commas, a repeat
        // count without a value or a slash before the last value leaves one unset.
        BadData{"3", "0,,1 2",
                "Error: data file record 4 (line 4), value 2: missing (an empty field or a slash "
                "before "
                "it); every value must be given"},
        BadData{"3", "1 1.0 2*",
                "Error: data file record 4 (line 4), value 3: missing (an empty field or a slash "
                "before "
                "it); every value must be given"},
        BadData{"3", "1 1.0 1 /",
                "Error: data file record 4 (line 4), value 4: missing (an empty field or a slash "
                "before "
                "it); every value must be given"}));

TEST_F(LoadData, FileStops) {
  EXPECT_EQ(load(Parm{}, "1 0.5 1 2\n1 0.5 1 2\n1 0.5 1 2\n1 0.5 1 2\n"),
            "Error: Data file has too few records: 4 read, nobs is 5");
  Parm p;
  p.datafile = "absent.dat";
  EXPECT_EQ(load(p, kData), "datafile not found: 'absent.dat'");
  p.datafile = "adir";
  // The directory exists before the load, so the name is found and the stop comes from opening it;
  // without this line the message would be the one for a missing file.
  fs::create_directory("adir");
  EXPECT_EQ(load(p, kData), "Error: data file found, but cannot be opened: 'adir'");
}

struct DrawsCase {
  const char* ufile;  // contents, or nullptr for no file
  const char* message;
};

class DrawsFile : public LoadData, public ::testing::WithParamInterface<DrawsCase> {};

TEST_P(DrawsFile, Stops) {
  Parm p;
  p.load_draws = "T";
  // With no file written, `u.dat` is absent, because loading draws does not create it.
  if (GetParam().ufile != nullptr) write_file("u.dat", GetParam().ufile);
  EXPECT_EQ(load(p, kData), GetParam().message);
}

// The permitted range excludes 0 and includes 1, which is why the accepted case can be made of
// ones. Extra values on a line are accepted only when every line has the same number of them; one
// wide line at the end is refused.
INSTANTIATE_TEST_SUITE_P(
    Messages, DrawsFile,
    ::testing::Values(
        DrawsCase{nullptr, "Error: ufile not found: 'u.dat'"},
        DrawsCase{"0.1 0.2 0.3\n0.1 0.2 0.3\n0.1 0.2 0.3\n",
                  "Error: ufile has too few records: 3 read, nsim is 4"},
        DrawsCase{"0.1 0.2 0.3\n0.1 0.2 0.3\n0.1 abc 0.3\n0.1 0.2 0.3\n",
                  "Error: ufile record 3 (line 3), value 2: 'abc' is not a number"},
        DrawsCase{
            "0.1 0.2 0.3\n0.1,,0.3\n0.1 0.2 0.3\n0.1 0.2 0.3\n",
            "Error: ufile record 2 (line 2), value 2: missing (an empty field or a slash before "
            "it); every value must be given"},
        DrawsCase{
            "0.1 0.2 0.3\n0.1 0.2 0.3\n0.1 0 0.3\n0.1 0.2 0.3\n",
            "Error: ufile record 3 (line 3) holds draw 0, must be greater than 0 and at most 1"},
        DrawsCase{
            "0.1 0.2 0.3\n0.1 1.5 0.3\n0.1 0.2 0.3\n0.1 0.2 0.3\n",
            "Error: ufile record 2 (line 2) holds draw 1.5, must be greater than 0 and at most 1"},
        // Draws made for larger groups: the first maxgroupsize values of every line.
        DrawsCase{"1 1 1 0.5\n1 1 1 0.5\n1 1 1 0.5\n1 1 1 0.5\n", ""},
        DrawsCase{"1 1 1\n1 1 1\n1 1 1\n1 1 1 1 1\n",
                  "Error: ufile 'u.dat' line 4 (record 4) holds 5 values ('1 1 1 1 1'), but a "
                  "record is a line of 3 values (a draw for each member of the largest group, "
                  "of 3)"}));

TEST_F(LoadData, BootstrapRowsDrawnAndWritten) {
  Parm p;
  p.bootstrap = "T";
  ASSERT_EQ(load(p, kData), "");
  // randint over 5 rows from state 1 draws rows 1, 1, 4, 3, 3.
  EXPECT_EQ(read_file("boot.dat"), " 1\r\n 1\r\n 4\r\n 3\r\n 3\r\n");
  // Whole observations are resampled: place 3 takes row 4, so it gets y 0, average 0.25 and
  // regressors 40 and -4 together.
  EXPECT_EQ(st_.data.y, (std::vector<double>{1, 1, 0, 1, 1}));
  EXPECT_EQ(st_.data.ygroup, (std::vector<double>{0.5, 0.5, 0.25, 1, 1}));
  EXPECT_EQ(st_.data.x, (std::vector<double>{10, 10, 40, 30, 30, -1, -1, -4, -3, -3}));
  // The rounded counts follow the resampled averages: row 4 in place 3 gives 2 x 0.25 = 0.5,
  // rounded to 1.
  EXPECT_EQ(st_.data.ygint, (std::vector<int>{1, 1, 1, 2, 2}));
}

TEST_F(LoadData, BootstrapRowsReadFromTheFile) {
  Parm p;
  p.bootstrap = "T";
  // This one setting makes the run read both `u.dat` and `boot.dat`, so a valid `u.dat` has to be
  // there too or the load would stop on it.
  p.load_draws = "T";
  write_file("u.dat", "1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  // The sixth row number would be out of range for nobs 5; the load succeeds because reading ends
  // after nobs records.
  write_file("boot.dat", "5\n2\n2\n1\n5\n6\n");  // surplus record ignored
  ASSERT_EQ(load(p, kData), "");
  EXPECT_EQ(st_.data.y, (std::vector<double>{1, 0, 0, 1, 1}));
  EXPECT_EQ(st_.data.x, (std::vector<double>{50, 20, 20, 10, 50, -5, -2, -2, -1, -5}));
}

struct BootCase {
  const char* bootfile;  // contents, or nullptr for no file
  const char* message;
};

class BootFile : public LoadData, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootFile, Stops) {
  Parm p;
  p.bootstrap = "T";
  p.load_draws = "T";
  // Valid draws leave the bootstrap file as the only thing that can stop the load.
  write_file("u.dat", "1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
  if (GetParam().bootfile != nullptr) write_file("boot.dat", GetParam().bootfile);
  EXPECT_EQ(load(p, kData), GetParam().message);
}

// Rows run from 1 to nobs inclusive, and a fraction such as 2.5 gets the range message too. The
// width of a line is judged before its values are converted: '1 extra' is reported as two values,
// not as text that is no number.
INSTANTIATE_TEST_SUITE_P(
    Messages, BootFile,
    ::testing::Values(
        BootCase{nullptr, "Error: bootfile not found: 'boot.dat'"},
        BootCase{"1\n2\n3\n4\n",
                 "Error: bootfile does not contain enough records: 4 read, nobs is 5"},
        BootCase{"1\n2\n3\nfour\n5\n",
                 "Error: bootfile record 4 (line 4), value 1: 'four' is not a number"},
        BootCase{
            "1\n2\n/\n4\n5\n",
            "Error: bootfile record 3 (line 3), value 1: missing (an empty field or a slash before "
            "it); every value must be given"},
        BootCase{
            "1\n2\n0\n4\n5\n",
            "Error: bootfile record 3 (line 3) holds row number 0, must be between 1 and nobs"},
        BootCase{
            "1\n2\n3\n4\n6\n",
            "Error: bootfile record 5 (line 5) holds row number 6, must be between 1 and nobs"},
        BootCase{
            "1\n-2\n3\n4\n5\n",
            "Error: bootfile record 2 (line 2) holds row number -2, must be between 1 and nobs"},
        BootCase{"1\n2\n3\n1 extra\n5\n",
                 "Error: bootfile 'boot.dat' line 4 (record 4) holds 2 values ('1 extra'), but a "
                 "record is a line of 1 value (a row number of the data file)"},
        BootCase{
            "1\n2.5\n3\n4\n5\n",
            "Error: bootfile record 2 (line 2) holds row number 2.5, must be between 1 and nobs"}));

TEST_F(LoadData, CheckpointResumesWithoutReadingParmDat) {
  Parm p;
  p.nrestarts = "0";  // annealing: parmsa.dat is read in both kinds of run
  // Values alternate with text lines; 7 ends up in `tuning.ns` and 3.5 in `tuning.t`, which the
  // checks after the resume rely on.
  write_file("parmsa.dat", "a\nb\n7\nc\n8\nd\n3.5\ne\n0.25\nf\n0.5\n");
  ASSERT_EQ(load(p, kData), "");
  EXPECT_EQ(st_.tuning.ns, 7);
  // The copy is taken before `fstar` is changed, and its x and u are what the resumed run has to
  // reproduce.
  const RunState fresh = st_;
  // A value that loading alone would not produce, so finding it after the resume shows that it
  // came through the checkpoint.
  st_.best.fstar = -17.0;
  save_sa_checkpoint(st_, 1.25, std::vector<double>(5, 0.5));
  fs::remove("check.lock");
  // With `parm.dat` and `data.dat` gone, a resumed run that tried to read either would stop;
  // `parmsa.dat` stays because it is still needed.
  fs::remove("parm.dat");
  fs::remove("data.dat");
  RunState resumed;
  resumed.origin.starttime = pad_text("101112.000", 80);
  std::swap(st_, resumed);
  // `load` would write `parm.dat` and `data.dat` again and defeat the deletions above.
  ASSERT_EQ(load_only(), "");
  EXPECT_TRUE(st_.resume.has_value());
  EXPECT_EQ(st_.data.x, fresh.data.x);
  EXPECT_EQ(st_.u, fresh.u);
  EXPECT_EQ(st_.best.fstar, -17.0);
  // An assertion, not an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(st_.resume->sa.has_value());
  // The saved 1.25 comes back here and does not replace `tuning.t`, which is still the 3.5 from
  // `parmsa.dat`.
  EXPECT_EQ(st_.resume->sa->t, 1.25);
  EXPECT_EQ(st_.tuning.ns, 7);
  EXPECT_EQ(st_.tuning.t, 3.5);
  // The start time 101112.000 set on the new state is logged as 10:11:12.000, with the wording for
  // a restart.
  const std::string log = read_file("norv.log");
  EXPECT_NE(log.find(" NORV 1.1\r\n Time restarted from checkpoint:   10:11:12.000\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace norv
