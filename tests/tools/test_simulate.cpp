// The data-generating process and the files norv-simulate writes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dgp.h"
#include "options.h"
#include "output.h"
#include "run/parmfile.h"
#include "run/state.h"
#include "support/numbers.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace norv::sim {
namespace {

namespace fs = std::filesystem;

// The common starting point of the statistical tests: groups of four, so three friends each. The
// constant, gamma, correlations and selection rule stay at the defaults of Model. beta needs one
// entry per variable, so a test that changes nvar must replace beta too.
Model base_model(int nobs, std::uint64_t seed) {
  Model m;
  m.nobs = nobs;
  m.seed = seed;
  m.nvar = 2;
  m.numagg = 1;
  m.beta = {0.4, -0.6};
  m.fixed_group = 4;
  return m;
}

// Splits a file's text into one row of numbers per line. A line that begins with a word gives an
// empty row instead of being dropped, so row indexes still match line numbers in files that mix
// labels and values.
std::vector<std::vector<double>> parse_records(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline removes the LF and leaves the CR, which the number extraction below skips as white
    // space. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF";
    std::istringstream fields(line);
    std::vector<double> row;
    double v = 0.0;
    while (fields >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Feeding unit vectors through the transformation reveals its matrix without access to a and b.
// The negative correlations lie inside the limit -1/(n-1), below which no such covariance exists:
// for n = 11 the limit is -0.1 and the case uses -0.09.
TEST(Equicorrelated, ImpliedCovarianceHasUnitVarianceAndTheCorrelation) {
  // x = A z with A = aI + b11'; build A column by column from unit vectors z = e_k and
  // check A A' = (1 - rho) I + rho 11'.
  for (const auto& [n, rho] : std::vector<std::pair<int, double>>{
           {1, 0.5}, {2, 0.5}, {3, 0.0}, {6, 0.3}, {11, 0.99}, {11, -0.09}, {2, -0.495}}) {
    std::vector<std::vector<double>> a;
    for (int k = 0; k < n; ++k) {
      std::vector<double> e(static_cast<std::size_t>(n), 0.0);
      e[static_cast<std::size_t>(k)] = 1.0;
      a.push_back(equicorrelated(e, rho));  // column k
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double c = 0.0;
        // The columns are stored first, so a[k][i] is the entry in row i and column k, and the sum
        // over k is entry (i, j) of A A'. For n = 2 and rho = 0.5 it must give 1 on the diagonal
        // and 0.5 beside it.
        for (int k = 0; k < n; ++k)
          c += a[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] *
               a[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
        EXPECT_NEAR(c, i == j ? 1.0 : rho, 1e-12) << "n " << n << " rho " << rho;
      }
  }
}

// Random selection and varying group sizes are switched on so that the repeatability check also
// covers the numbers drawn for them. Comparing whole texts catches a change in any digit or line
// ending.
TEST(Simulate, SameSeedSameFilesOtherSeedOtherData) {
  Model m = base_model(300, 11);
  m.rule = Selection::random;
  m.fixed_group = 0;
  // The index is the number of friends: 1 to 5 friends, equally likely. The weights count because
  // fixed_group is 0.
  m.friend_weights = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  const auto a = data_file_text(simulate(m), true);
  EXPECT_EQ(a, data_file_text(simulate(m), true));
  m.seed = 12;
  EXPECT_NE(a, data_file_text(simulate(m), true));
  EXPECT_EQ(draws_file_text(50, 6, 3), draws_file_text(50, 6, 3));
  EXPECT_NE(draws_file_text(50, 6, 3), draws_file_text(50, 6, 4));
}

TEST(Simulate, DataFileHasTheProgramsColumns) {
  Model m = base_model(400, 5);
  m.fixed_group = 0;
  m.friend_weights = {0, 0, 1, 0, 3, 0, 0, 0, 0, 0, 0};  // 2 or 4 friends
  const auto rows = parse_records(data_file_text(simulate(m), true));
  ASSERT_EQ(rows.size(), 400u);
  int with_four = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);  // y, share, friends, two variables
    EXPECT_TRUE(r[0] == 0.0 || r[0] == 1.0);
    EXPECT_TRUE(r[2] == 2.0 || r[2] == 4.0);
    // Share times friends must give back a whole count. The margin allows for the share having
    // been written as decimal text: a third, for instance, has no exact form.
    const double k = r[1] * r[2];
    EXPECT_NEAR(k, std::round(k), 1e-8);
    EXPECT_GE(r[1], 0.0);
    EXPECT_LE(r[1], 1.0);
    with_four += r[2] == 4.0 ? 1 : 0;
  }
  // Weights 1 and 3 give four friends a probability of 3/4. With 400 records the standard error is
  // 0.022, so 0.08 is between three and four of them.
  EXPECT_NEAR(with_four / 400.0, 0.75, 0.08);

  // The weights from above are still set, but the fixed size takes precedence: a group of three
  // has two friends, hence the factor 2 below. A record with four friends and a share of 0.25
  // would fail there.
  m.fixed_group = 3;
  for (const auto& r : parse_records(data_file_text(simulate(m), false))) {
    ASSERT_EQ(r.size(), 4u);  // no friends column
    EXPECT_NEAR(r[1] * 2.0, std::round(r[1] * 2.0), 1e-8);
  }
}

// The arguments are the number of records, the uniforms in a record and the seed. Zero is ruled
// out while one is allowed.
TEST(Simulate, DrawsFileHoldsNsimRecordsOfUniforms) {
  const auto rows = parse_records(draws_file_text(40, 5, 9));
  ASSERT_EQ(rows.size(), 40u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    for (double u : r) {
      EXPECT_GT(u, 0.0);
      EXPECT_LE(u, 1.0);
    }
  }
}

struct ShareCase {
  double constant;
  std::vector<double> beta;  // first one aggregate when numagg = 1
  int numagg;
  double rho;
};

class ShareWithoutPeerEffect : public ::testing::TestWithParam<ShareCase> {};

// Without a peer effect a member chooses 1 when constant + beta x + e > 0. The random part has
// variance 1 plus the sum of the squared betas, so the share is Phi(constant / sqrt(var)). For the
// second case var = 1 + 0.16 + 0.64 = 1.8, the argument is -0.224 and the share about 0.41.
TEST_P(ShareWithoutPeerEffect, IsTheProbitProbability) {
  const auto& c = GetParam();
  Model m = base_model(20000, 3);
  m.constant = c.constant;
  m.beta = c.beta;
  m.nvar = static_cast<int>(c.beta.size());
  m.numagg = c.numagg;
  // Correlation between members changes how choices cluster in a group but not the probability for
  // one member, so the expected share does not depend on it.
  m.rho_x = m.rho_e = c.rho;
  m.gamma = 0.0;
  double var = 1.0;
  for (double b : c.beta) var += b * b;  // every variable has unit variance
  const double want = norv_test::Phi(c.constant / std::sqrt(var));
  double own = 0.0, friends = 0.0;
  for (const auto& obs : simulate(m)) {
    own += obs.y;
    // Three is the number of friends in base_model's groups of four; changing fixed_group there
    // means changing this divisor.
    friends += obs.friends_choosing / 3.0;
  }
  // Four standard errors of a share from 20000 draws.
  EXPECT_NEAR(own / m.nobs, want, 0.014);
  // The mean of three friends varies no more than a single choice does, so the tolerance for the
  // own share is wide enough here too.
  EXPECT_NEAR(friends / m.nobs, want, 0.014);  // friends are drawn like member 1
}

// The first case has a zero coefficient and so tests the constant alone, with Phi(0.5) = 0.69; the
// others add an aggregate and correlation.
INSTANTIATE_TEST_SUITE_P(Models, ShareWithoutPeerEffect,
                         ::testing::Values(ShareCase{0.5, {0.0}, 0, 0.0},
                                           ShareCase{-0.3, {0.4, 0.8}, 1, 0.3},
                                           ShareCase{1.0, {-1.0, 0.5, 0.5}, 1, 0.6}));

// The settings make several equilibria common. With a propensity of -1 for all four members,
// nobody choosing 1 is stable, and so is everybody, since -1 + 3 is above 0.
TEST(Simulate, HighRuleNeverGivesFewerOnesThanLowRule) {
  // Same seed, same draws: the high-activity equilibrium contains the low one.
  Model m = base_model(5000, 8);
  m.gamma = 3.0;
  m.constant = -1.0;
  // The rule is left unset here, so the test relies on Model's default being the low-activity one.
  const auto low = simulate(m);
  m.rule = Selection::high;
  const auto high = simulate(m);
  int differ = 0;
  for (std::size_t i = 0; i < low.size(); ++i) {
    ASSERT_GE(high[i].y, low[i].y);
    ASSERT_GE(high[i].friends_choosing, low[i].friends_choosing);
    // Counts the observations where the rules part. Without this, two identical samples would pass
    // the comparisons above.
    differ += high[i].y != low[i].y ? 1 : 0;
  }
  EXPECT_GT(differ, 100);
  double share_low = 0, share_high = 0, share_random = 0;
  m.rule = Selection::random;
  for (const auto& o : low) share_low += o.y;
  for (const auto& o : high) share_high += o.y;
  // Sums serve as shares because the three samples have the same size. Random selection must fall
  // strictly between the two rules.
  for (const auto& o : simulate(m)) share_random += o.y;
  EXPECT_LT(share_low, share_random);
  EXPECT_LT(share_random, share_high);
}

// The Pearson correlation between the own choice and the friends' share, from running sums over
// one simulated sample. Each observation needs at least one friend, and both quantities must vary,
// or a division by zero results.
double own_friends_correlation(const Model& m) {
  double sy = 0, sf = 0, syy = 0, sff = 0, syf = 0;
  const auto data = simulate(m);
  for (const auto& o : data) {
    const double y = o.y, f = static_cast<double>(o.friends_choosing) / o.nfriends;
    sy += y;
    sf += f;
    syy += y * y;
    sff += f * f;
    syf += y * f;
  }
  const double n = static_cast<double>(data.size());
  // The second term is evaluated from left to right as ((sy / n) * sf) / n, which is the product
  // of the two means.
  const double cov = syf / n - sy / n * sf / n;
  return cov / std::sqrt((syy / n - sy / n * sy / n) * (sff / n - sf / n * sf / n));
}

TEST(Simulate, OwnAndFriendsChoicesCorrelateMoreAsGammaRises) {
  Model m = base_model(20000, 21);
  m.nvar = 1;
  m.numagg = 0;
  m.beta = {0.5};
  // With both correlations at zero, the peer effect is the one remaining source of dependence
  // within a group.
  m.rho_x = m.rho_e = 0.0;
  m.gamma = 0.0;
  const double r0 = own_friends_correlation(m);
  // The standard error of a zero correlation over 20000 observations is about 0.007, so 0.03 is
  // roughly four of them.
  EXPECT_NEAR(r0, 0.0, 0.03);  // independent members without a peer effect
  double previous = r0;
  for (double gamma : {1.0, 2.0, 3.0}) {
    m.gamma = gamma;
    const double r = own_friends_correlation(m);
    // Asking for a rise of more than 0.03 at each step keeps sampling noise from passing as an
    // effect of gamma.
    EXPECT_GT(r, previous + 0.03) << "gamma " << gamma;
    previous = r;
  }
  // Correlated errors alone also make choices correlated.
  m.gamma = 0.0;
  m.rho_e = 0.5;
  EXPECT_GT(own_friends_correlation(m), 0.1);
}

// Command-line arguments with the settings norv's reader should find in the resulting file. The
// cases fill it by position, so a field added or moved here must be added or moved in each of
// them.
struct ParmCase {
  std::vector<std::string> args;
  int maxgroupsize, nvar, nobs, numagg, nsim, nrestarts, fixedeffects;
  char simulator, rule, rho_type, search;
  bool underreporting, bootstrap, load_draws, fix_gamma;
  double fixed_rho, fixed_gamma;
  const char* datafile;
  const char* logfile;
};

// Each case runs in a directory of its own, the current one while it runs.
class ParmFileReadBack : public norv_test::InTempDir,
                         public ::testing::WithParamInterface<ParmCase> {};

// Takes options through the simulator's parser and writer and back through norv's own reader, so
// that a disagreement between the two programs on order, format or defaults shows up as a wrong
// setting.
TEST_P(ParmFileReadBack, TheProgramReadsTheIntendedSettings) {
  const auto& c = GetParam();
  const Options o = parse_options(c.args);
  // Zero tells norv that group sizes vary and that each data record carries its number of friends.
  const int mgs = o.model.fixed_group >= 1 ? o.model.fixed_group : 0;
  ASSERT_TRUE(write_file("parm.dat", parm_file_text(o.model, o.parm, mgs, "test parameters")));
  RunState st;
  // Declared outside the try block so that the checks below can use it after a successful read.
  ParmFile parm;
  try {
    parm = read_parm_file(st.origin.starttime, st.exec.progress);
  } catch (const std::exception& e) {
    // FAIL also leaves the test, so an empty ParmFile is not compared field by field.
    FAIL() << "read_parm_file stopped: " << e.what();
  }
  const Settings& g = parm.settings;
  const StepValues& step = parm.first_step;
  const LoadSettings& ls = parm.files;
  EXPECT_EQ(ls.parm_maxgroupsize, c.maxgroupsize);
  EXPECT_EQ(g.nvar, c.nvar);
  EXPECT_EQ(g.nobs, c.nobs);
  EXPECT_EQ(g.numagg, c.numagg);
  EXPECT_EQ(g.nsim, c.nsim);
  EXPECT_EQ(g.nrestarts, c.nrestarts);
  EXPECT_EQ(g.fixedeffects, c.fixedeffects);
  EXPECT_EQ(norv::letter(g.simulator_type), c.simulator);
  EXPECT_EQ(norv::letter(g.equilibrium_type), c.rule);
  EXPECT_EQ(norv::letter(g.rho_type), c.rho_type);
  EXPECT_EQ(norv::letter(g.search_method), c.search);
  EXPECT_EQ(step.correct_underreporting, c.underreporting);
  EXPECT_EQ(g.bootstrap, c.bootstrap);
  EXPECT_EQ(ls.load_draws, c.load_draws);
  EXPECT_EQ(step.fix_gamma, c.fix_gamma);
  EXPECT_DOUBLE_EQ(step.fixed_rho, c.fixed_rho);
  EXPECT_DOUBLE_EQ(step.fixed_gamma, c.fixed_gamma);
  // The reader keeps file names padded to 12 characters, so the expected names are padded before
  // comparing.
  EXPECT_EQ(ls.datafile, pad_text(c.datafile, 12));
  EXPECT_EQ(g.logfile, pad_text(c.logfile, 12));
  EXPECT_EQ(g.resultfile, pad_text("results.dat", 12));
  EXPECT_EQ(ls.ufile, pad_text("draws.dat", 12));
  EXPECT_EQ(ls.bootfile, pad_text("boot.dat", 12));
  EXPECT_TRUE(fs::exists(c.logfile));  // the reader created the log named in the file
}

// The cases cover defaults, options given outright, and values carried over. In the second, a
// correlation of 0.1 given through --rho-e also becomes fixed_rho, and zero searches turns the
// method to S. In the third, --gamma 0.4 becomes fixed_gamma although gamma is not held fixed.
INSTANTIATE_TEST_SUITE_P(Settings, ParmFileReadBack,
                         ::testing::Values(ParmCase{{"--nobs", "1500"},
                                                    0,
                                                    3,
                                                    1500,
                                                    1,
                                                    100,
                                                    3,  // GHK: three DFP searches
                                                    0,
                                                    'G',
                                                    'L',
                                                    'X',
                                                    'D',
                                                    false,
                                                    false,
                                                    false,
                                                    false,
                                                    0.3,
                                                    1.0,
                                                    "data.dat",
                                                    "norv.log"},
                                           ParmCase{{"--fixed-group",
                                                     "4",
                                                     "--rule",
                                                     "H",
                                                     "--rho-e",
                                                     "0.1",
                                                     "--searches",
                                                     "0",
                                                     "--draws",
                                                     "--fix-gamma",
                                                     "--fixed-gamma",
                                                     "0.7",
                                                     "--underreport",
                                                     "--nsim",
                                                     "60",
                                                     "--datafile",
                                                     "sim.txt",
                                                     "--logfile",
                                                     "run.log",
                                                     "--nvar",
                                                     "2",
                                                     "--numagg",
                                                     "0",
                                                     "--beta",
                                                     "1,-1"},
                                                    4,
                                                    2,
                                                    1000,
                                                    0,
                                                    60,
                                                    0,
                                                    0,
                                                    'H',
                                                    'H',
                                                    'E',
                                                    'S',
                                                    true,
                                                    false,
                                                    true,
                                                    true,
                                                    0.1,
                                                    0.7,
                                                    "sim.txt",
                                                    "run.log"},
                                           ParmCase{{"--rho-type", "F", "--fixed-rho", "0.25",
                                                     "--parm-rule", "B", "--bootstrap",
                                                     "--fixedeffects", "1", "--searches", "3",
                                                     "--gamma", "0.4", "--friends", "1:1,3:2"},
                                                    0,
                                                    3,
                                                    1000,
                                                    1,
                                                    100,
                                                    3,
                                                    1,
                                                    'H',
                                                    'B',
                                                    'F',
                                                    'D',
                                                    false,
                                                    true,
                                                    false,
                                                    false,
                                                    0.25,
                                                    0.4,
                                                    "data.dat",
                                                    "norv.log"}));

struct BadArgs {
  std::vector<std::string> args;
  const char* mentions;  // part of the message
};

class BadCommandLine : public ::testing::TestWithParam<BadArgs> {};

// Checking the message as well as the exception type makes sure the arguments were refused for the
// intended reason and not for another fault in the same command line.
TEST_P(BadCommandLine, IsAUsageErrorNamingTheOption) {
  const auto& c = GetParam();
  try {
    (void)parse_options(c.args);
    // Reached when parse_options returns normally, that is, when it took arguments it should
    // refuse.
    FAIL() << "accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
  }
}

// Several cases sit right at a limit. A correlation of -0.1 in a group of 11 equals -1/(n-1),
// where the covariance matrix becomes singular. Eleven friends would make a group of 12. The name
// thirteen.char is one character over the 12 allowed. Two betas do not match the default three
// variables, and a single weight of 0 leaves no group size to draw.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        BadArgs{{"--nobs", "0"}, "--nobs"}, BadArgs{{"--nobs", "12x"}, "--nobs"},
        BadArgs{{"--nobs"}, "missing value"}, BadArgs{{"--frobnicate", "1"}, "unknown"},
        BadArgs{{"--nvar", "3", "--numagg", "3"}, "--numagg"}, BadArgs{{"--beta", "1,2"}, "--beta"},
        BadArgs{{"--beta", "1,,2"}, "--beta"}, BadArgs{{"--rho-x", "0.995"}, "--rho-x"},
        BadArgs{{"--fixed-group", "11", "--rho-e", "-0.1"}, "--rho-e"},
        BadArgs{{"--gamma", "-0.5"}, "--gamma"}, BadArgs{{"--rule", "B"}, "--rule"},
        BadArgs{{"--friends", "3-1"}, "--friends"}, BadArgs{{"--friends", "11:1"}, "--friends"},
        BadArgs{{"--friends", "2:0"}, "--friends"},
        BadArgs{{"--fixed-group", "12"}, "--fixed-group"},
        BadArgs{{"--fixed-group", "3", "--friends", "1-2"}, "exclude"},
        BadArgs{{"--datafile", "thirteen.char"}, "--datafile"},
        BadArgs{{"--fixedeffects", "2"}, "--fixedeffects"},
        BadArgs{{"--draws", "--bootstrap"}, "bootstrap"}, BadArgs{{"--seed", "-1"}, "--seed"},
        BadArgs{{"--seed", "9007199254740992"}, "from 0 to 9007199254740991"}));

TEST(Options, FriendCountsAndDefaults) {
  using W = std::array<double, 11>;
  // A range without weights gives weight 1 to each number of friends in it, both ends included.
  EXPECT_EQ(parse_options({"--friends", "1-3"}).model.friend_weights,
            (W{0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  // Repeated entries for one number of friends add up: 4:2 and 4:1 give weight 3. Weights need not
  // be whole or sum to 1.
  EXPECT_EQ(parse_options({"--friends", "0:0.5,4:2,4:1"}).model.friend_weights,
            (W{0.5, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(parse_options({"--friends", "10-10"}).model.friend_weights,
            (W{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  const Options d = parse_options({"--nvar", "4", "--numagg", "2"});
  // Without --beta the coefficients alternate in sign and their number follows --nvar.
  EXPECT_EQ(d.model.beta, (std::vector<double>{0.5, -0.5, 0.5, -0.5}));
  EXPECT_EQ(largest_group(d.model), 6);  // default 1 to 5 friends
  EXPECT_EQ(d.parm.rho_type, 'X');
  EXPECT_EQ(parse_options({"--rule", "r"}).parm.simulator, 'H');  // GHK serves only L
  // Three DFP searches for GHK; annealing for the hybrid's step-shaped likelihood.
  EXPECT_EQ(parse_options({}).parm.searches, 3);
  EXPECT_EQ(parse_options({"--rule", "H"}).parm.searches, 0);
  // An explicit number of searches overrides the default of 0 that goes with this rule.
  EXPECT_EQ(parse_options({"--rule", "H", "--searches", "2"}).parm.searches, 2);
}

// The tool's exit status, -1 when it did not exit.
int run_tool(const std::string& args) {
  // Runs in the current directory, which must therefore be a test's temporary one, since the tool
  // writes its files there. Arguments are split at blanks, so none can contain one.
  return norv_test::run_simulate(".", args, {.stdout_file = "out.txt", .stderr_file = "err.txt"})
      .status;
}

using Tool = norv_test::InTempDir;

// Status 2 marks a usage error. The successful runs write into subdirectories that the tool has to
// create itself, so the files of one run cannot be mistaken for those of another.
TEST_F(Tool, ExitStatusAndFilesWritten) {
  EXPECT_EQ(run_tool("--help"), 0);
  EXPECT_EQ(run_tool("--nobs -3"), 2);
  EXPECT_EQ(run_tool("--nope"), 2);
  ASSERT_EQ(run_tool("--nobs 50 --nsim 7 --fixed-group 3 --draws --out sub"), 0);
  EXPECT_TRUE(fs::exists("sub/parm.dat"));
  EXPECT_EQ(fs::file_size("sub/parm.dat") > 0, true);
  // Binary mode keeps the CR characters on any platform, and parse_records insists on them.
  std::ifstream data("sub/data.dat", std::ios::binary);
  std::stringstream ss;
  ss << data.rdbuf();
  EXPECT_EQ(parse_records(ss.str()).size(), 50u);
  std::ifstream draws("sub/draws.dat", std::ios::binary);
  std::stringstream ds;
  ds << draws.rdbuf();
  const auto rows = parse_records(ds.str());
  // One record for each of the 7 draws, with one uniform for each of the 3 group members.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].size(), 3u);
  EXPECT_FALSE(fs::exists("sub/parmsa.dat"));  // DFP for GHK
  // The hybrid anneals: parm.dat asks for no DFP search and parmsa.dat holds the tuning.
  ASSERT_EQ(run_tool("--nobs 50 --rule H --out hyb"), 0);
  std::ifstream sa("hyb/parmsa.dat", std::ios::binary);
  std::stringstream sas;
  sas << sa.rdbuf();
  const auto tuning = parse_records(sas.str());
  // One title plus five pairs of label and value make 11 lines. The values are therefore at the
  // even indexes from 2 to 10, and the third pair, t, has its value at index 6.
  ASSERT_EQ(tuning.size(), 11u);  // a title, then ns, nt, t, rt, eps after their labels
  for (const std::size_t k : {2u, 4u, 6u, 8u, 10u}) EXPECT_EQ(tuning[k].size(), 1u) << k;
  EXPECT_EQ(tuning[6][0], 20.0);  // the starting temperature
}

// The seeds norv takes, no more: one number can seed a study's data and its estimation.
TEST_F(Tool, SeedsAreThoseNorvTakes) {
  EXPECT_EQ(parse_options({"--seed", "9007199254740991"}).model.seed, 9007199254740991ULL);
  EXPECT_EQ(run_tool("--seed 9007199254740992"), 2);
  // The first element names std::pair so that the list's type can be deduced; the second takes its
  // type from it. The two seeds are the largest accepted and the next one up, 2^53.
  for (const auto& [seed, status] : {std::pair{"9007199254740991", 0}, {"9007199254740992", 2}}) {
    const auto sim = norv_test::run_simulate(".", std::string("--nobs 20 --seed ") + seed);
    // With --version norv needs no input files, yet it still checks the seed, so its limit can be
    // compared without running an estimation.
    const auto norv = norv_test::run_program(NORV_BINARY, {"--seed", seed, "--version"}, ".");
    EXPECT_EQ(sim.status, status) << seed << ": " << sim.err;
    EXPECT_EQ(norv.status, status) << seed << ": " << norv.err;
  }
}

// norv-simulate states norv's version (the build's project version).
TEST_F(Tool, VersionIsNorvs) {
  const auto sim = norv_test::run_simulate(".", "--version");
  const auto norv = norv_test::run_program(NORV_BINARY, {"--version"}, ".");
  ASSERT_EQ(sim.status, 0) << sim.err;
  ASSERT_EQ(norv.status, 0) << norv.err;
  // The expected text wraps norv's first line without its newline: output of NORV x becomes
  // norv-simulate (NORV x).
  EXPECT_EQ(sim.out, "norv-simulate (" + norv.out.substr(0, norv.out.find('\n')) + ")\n");
  EXPECT_EQ(norv.out, std::string("NORV ") + NORV_VERSION + "\n");
  EXPECT_FALSE(fs::exists("parm.dat"));  // --version writes nothing
}

}  // namespace
}  // namespace norv::sim
