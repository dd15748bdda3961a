// The analysis modes end to end with the real program on tiny data: what each mode writes,
// and that a run killed at any point (also right after a step has written its results)
// resumes to exactly the results of an uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/checkpoint_bytes.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

using norv_test::TinyRun;
namespace fs = std::filesystem;

constexpr const char* kStartGroup = " vabs(p):";  // once per DFP search, one search a step

struct Finished {
  fs::path dir;
  std::string log;
  std::vector<std::vector<double>> rows;
  std::string summary;  // standard output
};

// An uninterrupted run in dir (a fresh directory named after the run).
Finished run_fresh(const fs::path& dir, const TinyRun& s) {
  Finished f;
  f.dir = dir;
  const std::string name = dir.filename().string();
  norv_test::write_inputs(f.dir, s);
  const auto out = norv_test::run_norv(f.dir);
  EXPECT_TRUE(out.exited && out.status == 0) << name << ": " << out.err;
  f.log = norv_test::read_file(f.dir / "norv.log");
  f.summary = out.out;
  f.rows = norv_test::read_rows(f.dir / "results.out");
  EXPECT_FALSE(fs::exists(f.dir / "check.dat")) << name;
  return f;
}

TinyRun bounds_settings(char rule) {
  TinyRun s;
  s.parm.equilibrium = std::string(1, rule);
  return s;
}

// Groups whose members nearly always choose alike: the upper bound reaches the maximum of
// the lower bound even at gamma = 4.0.
TinyRun alike_groups(char rule) {
  TinyRun s = bounds_settings(rule);
  s.common_sd = 6.0;
  s.seed = 5;
  return s;
}

TinyRun plot_settings() {
  TinyRun s;
  s.parm.equilibrium = "P";
  return s;
}

TinyRun interval_settings() {
  TinyRun s;
  s.parm.rho_type = "I";
  return s;
}

// A value as the summary on standard output shows it.
std::string shown(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The lines of the summary after its title line, up to a blank line or the end, each
// split at blanks.
std::vector<std::vector<std::string>> grid_after(const std::string& summary,
                                                 const std::string& title) {
  std::vector<std::vector<std::string>> grid;
  const std::size_t at = summary.find(title + "\n");
  if (at == std::string::npos) return grid;
  std::istringstream in(summary.substr(at + title.size() + 1));
  for (std::string line; std::getline(in, line) && !line.empty();) {
    std::istringstream words(line);
    std::vector<std::string> cells;
    for (std::string w; words >> w;) cells.push_back(w);
    grid.push_back(cells);
  }
  return grid;
}

// The values of the records of the log that begin with the label, one list per record.
std::vector<std::vector<double>> labelled(const std::string& log, const std::string& label) {
  return norv_test::values_after(log, label);
}

struct LowerEndCase {
  const char* name;
  char rho_type;
  std::size_t npar;       // at step 1
  std::size_t gamma_pos;  // 0-based position of gamma at step 1
};

class LowerEnd : public norv_test::InTempDir, public ::testing::WithParamInterface<LowerEndCase> {};

// Mode M: 6 estimations and one value. The bisection is replayed from the log: gammahat
// from the step-1 vector, then each considered gamma and its log-likelihood against the
// step-1 maximum.
TEST_P(LowerEnd, BisectsFromTheStepOneGammaAndWritesOneValue) {
  TinyRun s = bounds_settings('M');
  s.parm.rho_type = std::string(1, GetParam().rho_type);
  const Finished f = run_fresh(subdir(std::string("bounds_M_") + GetParam().name), s);
  EXPECT_EQ(norv_test::count_lines_starting(f.log, kStartGroup), 6);
  ASSERT_EQ(f.rows.size(), 1u);
  ASSERT_EQ(f.rows[0].size(), 1u);
  EXPECT_EQ(f.log.find("upper bound on gamma"), std::string::npos);
  EXPECT_NE(f.log.find(" Lower bound found"), std::string::npos);

  const auto bs = labelled(f.log, " b is: ");
  const auto logliks = labelled(f.log, " loglikelihood is: ");
  const auto gammas = labelled(f.log, " Gamma is: ");
  const auto considered =
      labelled(f.log, " Searching for lower bound on gamma, currently considering gamma=");
  const auto maximum = labelled(f.log, " Lower bound for maximum of likelihood function = ");
  ASSERT_EQ(bs.size(), 6u);
  ASSERT_EQ(logliks.size(), 6u);
  ASSERT_EQ(gammas.size(), 5u);
  ASSERT_EQ(considered.size(), 5u);
  ASSERT_EQ(maximum.size(), 1u);
  EXPECT_EQ(bs[0].size(), GetParam().npar);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(bs[i].size(), GetParam().npar - 1) << i;
  EXPECT_EQ(maximum[0][0], logliks[0][0]);

  double lo = 0.0, hi = bs[0][GetParam().gamma_pos];
  for (std::size_t i = 0; i < 5; ++i) {
    const double g = (lo + hi) * 0.5;
    EXPECT_NEAR(considered[i][0], g, 1e-14 * std::max(1.0, g)) << i;
    EXPECT_EQ(gammas[i][0], considered[i][0]) << i;
    // inside the set when the upper-bound likelihood beats the step-1 maximum
    if (logliks[i + 1][0] > logliks[0][0]) {
      hi = considered[i][0];
    } else {
      lo = considered[i][0];
    }
  }
  EXPECT_NEAR(f.rows[0][0], (lo + hi) * 0.5, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(RhoTypes, LowerEnd,
                         ::testing::Values(LowerEndCase{"rho_equal", 'X', 4, 1},
                                           LowerEndCase{"rho_estimated", 'E', 5, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each test has a directory of its own, the current one while it runs.
using ModesEndToEnd = norv_test::InTempDir;

TEST_F(ModesEndToEnd, BothBoundsMakeTwelveEstimationsLowerEndFirst) {
  const Finished f = run_fresh(subdir("bounds_B"), bounds_settings('B'));
  EXPECT_EQ(norv_test::count_lines_starting(f.log, kStartGroup), 12);
  ASSERT_EQ(f.rows.size(), 2u);
  ASSERT_EQ(f.rows[0].size(), 1u);
  ASSERT_EQ(f.rows[1].size(), 1u);
  EXPECT_LE(f.rows[0][0], f.rows[1][0]);
  EXPECT_LT(f.rows[1][0], 4.0);
  EXPECT_NE(f.log.find(" Upper bound found"), std::string::npos);
  EXPECT_NE(f.summary.find("  lower end " + shown("%.6g", f.rows[0][0]) + " (last bracket ["),
            std::string::npos)
      << f.summary;
  EXPECT_NE(f.summary.find("  upper end " + shown("%.6g", f.rows[1][0]) + " (last bracket ["),
            std::string::npos)
      << f.summary;

  // replay of the upper end: from [gammahat, 4.0], the 4.0 step outside the set
  const auto bs = labelled(f.log, " b is: ");
  const auto logliks = labelled(f.log, " loglikelihood is: ");
  const auto considered =
      labelled(f.log, " Searching for upper bound on gamma, currently considering gamma=");
  ASSERT_EQ(logliks.size(), 12u);
  ASSERT_EQ(considered.size(), 5u);
  EXPECT_EQ(norv_test::count_lines_starting(f.log, " Searching for upper bound on gamma"), 6);
  EXPECT_LE(logliks[6][0], logliks[0][0]);
  double lo = bs[0][1], hi = 4.0;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(considered[i][0], (lo + hi) * 0.5, 1e-14 * 4.0) << i;
    if (logliks[i + 7][0] > logliks[0][0]) {
      lo = considered[i][0];
    } else {
      hi = considered[i][0];
    }
  }
  EXPECT_NEAR(f.rows[1][0], (lo + hi) * 0.5, 1e-14 * 4.0);
  // After step 1 the vector has lost its gamma element: 4 parameters, then 3.
  std::vector<std::size_t> b_sizes;
  for (const auto& l : norv_test::lines_with_offsets(f.log)) {
    if (l.text.rfind(" b is: ", 0) != 0) continue;
    std::istringstream is(l.text.substr(7));
    std::size_t n = 0;
    for (double v; is >> v;) ++n;
    b_sizes.push_back(n);
  }
  ASSERT_EQ(b_sizes.size(), 12u);
  EXPECT_EQ(b_sizes[0], 4u);
  for (std::size_t i = 1; i < b_sizes.size(); ++i) EXPECT_EQ(b_sizes[i], 3u) << i;
}

TEST_F(ModesEndToEnd, UpperEndBeyondFourStopsAfterSevenEstimations) {
  const Finished f = run_fresh(subdir("bounds_B4"), alike_groups('B'));
  EXPECT_EQ(norv_test::count_lines_starting(f.log, kStartGroup), 7);
  ASSERT_EQ(f.rows.size(), 2u);
  EXPECT_EQ(f.rows[1], std::vector<double>{4.0});
  // The results file's 4.0 is not a value: the summary says the end is beyond the search.
  EXPECT_NE(f.summary.find("  upper end above 4.0, the top of the search\n"), std::string::npos)
      << f.summary;
  const std::size_t msg = f.log.find(" Upper bound for gamma is > 4.0, stopping calculation there");
  ASSERT_NE(msg, std::string::npos);
  // no step report for that step
  EXPECT_EQ(f.log.find(" b is: ", msg), std::string::npos);
  EXPECT_EQ(norv_test::count_lines_starting(f.log, " b is: "), 6);
}

TEST_F(ModesEndToEnd, PlotWritesTwentyRecordsOnTheGammaGrid) {
  const Finished f = run_fresh(subdir("plot"), plot_settings());
  EXPECT_EQ(norv_test::count_lines_starting(f.log, kStartGroup), 20);
  ASSERT_EQ(f.rows.size(), 20u);
  double gamma = 0.0;
  for (std::size_t k = 0; k < 20; k += 2) {
    ASSERT_EQ(f.rows[k].size(), 2u) << k;
    ASSERT_EQ(f.rows[k + 1].size(), 1u) << k;
    EXPECT_NEAR(f.rows[k][0], gamma, 1e-14) << k;
    gamma += 4.0 / 9.0;
  }
  EXPECT_NEAR(f.rows[18][0], 4.0, 1e-12);

  // The summary's grid: gamma and both bounds of each point, as in the results file.
  const auto grid = grid_after(f.summary, "Likelihood bounds over gamma (log-likelihood)");
  ASSERT_EQ(grid.size(), 11u) << f.summary;
  EXPECT_EQ(grid[0], (std::vector<std::string>{"gamma", "lower", "bound", "upper", "bound"}));
  for (std::size_t k = 0; k < 10; ++k)
    EXPECT_EQ(grid[k + 1], (std::vector<std::string>{shown("%.6g", f.rows[2 * k][0]),
                                                     shown("%.4f", f.rows[2 * k][1]),
                                                     shown("%.4f", f.rows[2 * k + 1][0])}))
        << k;
}

// With fix_gamma F in parm.dat the plot keeps the full-length vector although gamma is
// held fixed: the likelihood decodes it by layout, the trailing element is unused (it
// starts at 0 and stays there), and the records equal those of a run with fix_gamma T.
TEST_F(ModesEndToEnd, PlotWithGammaFreeInTheSettingsMatchesGammaFixed) {
  TinyRun fixed = plot_settings();
  fixed.parm.fix_gamma = "T";
  const Finished a = run_fresh(subdir("plot_fix_gamma_T"), fixed);
  const Finished b = run_fresh(subdir("plot_fix_gamma_F"), plot_settings());
  ASSERT_EQ(a.rows.size(), 20u);
  ASSERT_EQ(b.rows.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(a.rows[i].size(), b.rows[i].size()) << i;
    for (std::size_t j = 0; j < a.rows[i].size(); ++j) {
      EXPECT_NEAR(a.rows[i][j], b.rows[i][j], 1e-8 * std::max(1.0, std::abs(a.rows[i][j]))) << i;
    }
  }
  const auto points = labelled(b.log, " Current optimal b: ");
  ASSERT_FALSE(points.empty());
  for (const auto& p : points) {
    ASSERT_EQ(p.size(), 4u);  // nvar + 3: rho_x, the constant, one coefficient, unused
    EXPECT_EQ(p.back(), 0.0);
  }
  EXPECT_EQ(labelled(a.log, " Current optimal b: ").front().size(), 3u);
}

TEST_F(ModesEndToEnd, IntervalWritesTwelveRowsWithRhoInTheThirdColumn) {
  const Finished f = run_fresh(subdir("interval"), interval_settings());
  EXPECT_EQ(norv_test::count_lines_starting(f.log, kStartGroup), 12);
  ASSERT_EQ(f.rows.size(), 12u);
  for (const auto& r : f.rows) ASSERT_EQ(r.size(), 6u);  // loglik, rho_x, rho_e, gamma, 2
  EXPECT_EQ(f.rows[0][1], f.rows[0][2]);                 // rho_e = rho_x at step 1
  EXPECT_DOUBLE_EQ(f.rows[1][3], 0.001);                 // gamma fixed at step 2
  double rho = 0.0;
  for (std::size_t k = 2; k < 12; ++k) {
    EXPECT_NEAR(f.rows[k][2], rho, 1e-14) << k;
    rho += 0.9 / 9.0;
  }
  EXPECT_NE(f.log.find(" Interval estimation: gamma=0.0"), std::string::npos);
  EXPECT_EQ(norv_test::count_lines_starting(f.log, " Interval estimation: rho="), 10);

  // The summary's grid: each step's rho_e (equal to rho_x, estimated, held) and gamma.
  const auto grid = grid_after(f.summary, "Interval estimation over rho_e");
  ASSERT_EQ(grid.size(), 13u) << f.summary;
  for (std::size_t k = 0; k < 12; ++k) {
    const auto& r = f.rows[k];
    const std::vector<std::string> numbers{std::to_string(k + 1), shown("%.6g", r[2]),
                                           shown("%.6g", r[3]), shown("%.4f", r[0])};
    ASSERT_GE(grid[k + 1].size(), 4u) << k;
    EXPECT_EQ(std::vector<std::string>(grid[k + 1].begin(), grid[k + 1].begin() + 4), numbers) << k;
  }
  EXPECT_NE(f.summary.find("rho_e = rho_x\n"), std::string::npos);
}

TEST_F(ModesEndToEnd, BootstrapMakesAThousandReplications) {
  TinyRun s;
  s.parm.bootstrap = "T";
  s.parm.load_draws = "F";  // every replication draws its own resample and draws
  s.parm.nsim = "1";
  // Enough observations that no resample has the same own choice (or no friend choosing 1)
  // everywhere, which stops the run.
  s.parm.nobs = "60";
  s.parm.maxgroupsize = "2";
  const Finished f = run_fresh(subdir("bootstrap"), s);
  ASSERT_EQ(f.rows.size(), 1000u);
  std::map<std::vector<double>, int> distinct;
  for (const auto& r : f.rows) {
    ASSERT_EQ(r.size(), 5u);
    for (double v : r) ASSERT_TRUE(std::isfinite(v));
    ++distinct[r];
  }
  EXPECT_GT(distinct.size(), 900u);
}

// With the draws and the bootstrap sample loaded from files, every replication estimates
// on the same resample with the same draws: 1000 identical rows, the files left as they
// were, and not the estimate on the data as read.
TEST_F(ModesEndToEnd, BootstrapWithLoadedSampleRepeatsOneReplication) {
  constexpr int kNobs = 20;
  TinyRun s;
  s.parm.bootstrap = "T";
  s.parm.load_draws = "T";
  s.parm.nsim = "2";
  s.parm.nobs = std::to_string(kNobs);
  s.parm.maxgroupsize = "2";
  const fs::path dir = subdir("bootstrap_loaded");
  norv_test::write_inputs(dir, s);
  std::string boot;
  for (int i = 0; i < kNobs; ++i) boot += std::to_string((i * 7) % 13 + 1) + "\r\n";
  norv_test::write_file(dir / "boot.dat", boot);
  const std::string draws = norv_test::read_file(dir / "draws.dat");
  const auto out = norv_test::run_norv(dir);
  ASSERT_TRUE(out.exited && out.status == 0) << out.err;
  const auto rows = norv_test::read_rows(dir / "results.out");
  ASSERT_EQ(rows.size(), 1000u);
  for (const auto& r : rows) ASSERT_EQ(r, rows.front());
  EXPECT_EQ(norv_test::read_file(dir / "boot.dat"), boot);
  EXPECT_EQ(norv_test::read_file(dir / "draws.dat"), draws);

  TinyRun plain = s;
  plain.parm.bootstrap = "F";
  const Finished f = run_fresh(subdir("bootstrap_loaded_plain"), plain);
  ASSERT_EQ(f.rows.size(), 1u);
  EXPECT_NE(f.rows.front(), rows.front());
}

// ---- kill and resume ----

enum class When {
  mid_step,     // in the middle of the iterations of estimation step + 1
  next_start,   // as estimation step + 1 starts, before its first save
  step_report,  // while step `step` logs its estimate, its results already written
};

struct Kill {
  const char* name;
  TinyRun settings;
  int step;  // finished steps before the kill (0: during the first)
  When when;
};

void PrintTo(const Kill& k, std::ostream* os) {
  *os << k.name;
}

// Byte offsets of the DFP start groups in a log: the record before " vabs(p):" opens one.
std::vector<std::size_t> start_groups(const std::string& log) {
  std::vector<std::size_t> at;
  const auto lines = norv_test::lines_with_offsets(log);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].text.rfind(kStartGroup, 0) == 0) at.push_back(lines[i - 1].offset);
  }
  return at;
}

// Where in the reference log the kill comes: the write that passes this offset dies.
long kill_offset(const std::string& log, const Kill& k) {
  const auto at = start_groups(log);
  const std::size_t s = static_cast<std::size_t>(k.step);
  if (k.when == When::step_report) {
    int seen = 0;
    for (const auto& l : norv_test::lines_with_offsets(log)) {
      if (l.text.rfind(" b is: ", 0) == 0 && ++seen == k.step)
        return static_cast<long>(l.offset) + 1;
    }
    return 0;
  }
  if (s >= at.size()) return 0;
  if (k.when == When::next_start) return static_cast<long>(at[s]) + 1;
  const std::size_t first_it = log.find(" Iteration:", at[s]);
  const std::size_t end = s + 1 < at.size() ? at[s + 1] : log.rfind(" Time completed:");
  return static_cast<long>((first_it + end) / 2);
}

// check.dat: istep (record 1) and the DFP iteration number (record 3).
void checkpoint_step(const fs::path& dir, int& istep, int& iteration) {
  const std::string b = norv_test::read_file(dir / "check.dat");
  const std::string settings = norv_test::checkpoint_record(b, 1);
  const std::string dfp = norv_test::checkpoint_record(b, 3);
  ASSERT_GE(settings.size(), 36u);
  ASSERT_GE(dfp.size(), 4u);
  istep = norv_test::i32_at(settings, 32);
  iteration = norv_test::i32_at(dfp, 0);
}

class KillAndResume : public norv_test::InTempDir, public ::testing::WithParamInterface<Kill> {};

TEST_P(KillAndResume, GivesTheResultsOfAnUninterruptedRun) {
  const Kill& k = GetParam();
  static std::map<std::string, Finished> reference;
  const std::string key = k.settings.parm.text() + norv_test::data_text(k.settings);
  if (!reference.count(key)) {
    reference[key] = run_fresh(subdir(std::string(k.name) + "_ref"), k.settings);
  }
  const Finished& ref = reference[key];
  const long limit = kill_offset(ref.log, k);
  ASSERT_GT(limit, 0);

  const fs::path dir = subdir(std::string(k.name) + "_killed");
  norv_test::write_inputs(dir, k.settings);
  const auto killed = norv_test::run_norv(dir, {.file_size_limit = limit});
  ASSERT_FALSE(killed.exited) << "the run ended before the kill point";
  ASSERT_EQ(killed.signal, SIGXFSZ);
  ASSERT_TRUE(fs::exists(dir / "check.dat"));
  int istep = 0, iteration = -1;
  checkpoint_step(dir, istep, iteration);
  if (k.when != When::mid_step) {
    // killed between the step boundary and the next search's first save
    EXPECT_EQ(istep, k.step + 1);
    EXPECT_EQ(iteration, 0);
  } else {
    EXPECT_GT(iteration, 0);
  }
  fs::remove(dir / "check.lock");  // the user's part after a crash

  const auto resumed = norv_test::run_norv(dir);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
  EXPECT_NE(norv_test::read_file(dir / "norv.log").find(" Time restarted from checkpoint:"),
            std::string::npos);
  const auto rows = norv_test::read_rows(dir / "results.out");
  ASSERT_EQ(rows.size(), ref.rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), ref.rows[i].size()) << "row " << i;
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      EXPECT_NEAR(rows[i][j], ref.rows[i][j], 1e-8 * std::max(1.0, std::abs(ref.rows[i][j])))
          << "row " << i << " column " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, KillAndResume,
    ::testing::Values(Kill{"point", TinyRun{}, 0, When::mid_step},
                      Kill{"bounds_after_step1", bounds_settings('B'), 1, When::next_start},
                      Kill{"bounds_in_step2", bounds_settings('B'), 1, When::mid_step},
                      Kill{"bounds_reporting_lower_end", bounds_settings('B'), 6,
                           When::step_report},
                      Kill{"bounds_after_lower_end", bounds_settings('B'), 6, When::next_start},
                      Kill{"bounds_after_step8", bounds_settings('B'), 8, When::next_start},
                      Kill{"bounds_4_after_step6", alike_groups('B'), 6, When::next_start},
                      Kill{"plot_after_step6", plot_settings(), 6, When::next_start},
                      Kill{"plot_after_step7", plot_settings(), 7, When::next_start},
                      Kill{"plot_in_step7", plot_settings(), 6, When::mid_step},
                      Kill{"interval_reporting_step4", interval_settings(), 4, When::step_report},
                      Kill{"interval_after_step4", interval_settings(), 4, When::next_start},
                      Kill{"interval_in_step5", interval_settings(), 4, When::mid_step}),
    [](const auto& info) { return std::string(info.param.name); });

// check.dat of an annealing run: istep and the stored temperature; false while absent.
bool sa_checkpoint(const fs::path& dir, int& istep, double& t) {
  const std::string b = norv_test::read_file(dir / "check.dat");
  const std::string settings = norv_test::checkpoint_record(b, 1);
  const std::string annealing = norv_test::checkpoint_record(b, 3);
  if (settings.size() < 36 || annealing.size() < 8) return false;
  istep = norv_test::i32_at(settings, 32);
  t = norv_test::f64_at(annealing, 0);
  return true;
}

// With annealing a step-boundary checkpoint stores the temperature negated: a run killed
// before the next step's first temperature stage resumes that step afresh at the
// temperature the finished step left, not at the one of parmsa.dat, and writes every row
// once. The run is killed just after the checkpoint that follows step 4's row (the call
// from the trace of an uninterrupted run with the same clock, so the same seed). Annealing
// draws from the clock-seeded stream, so only the bookkeeping is compared.
TEST_F(ModesEndToEnd, AnnealedIntervalResumesAtTheStepBoundaryTemperature) {
  TinyRun s = interval_settings();
  s.parm.nrestarts = "0";
  const fs::path traced = subdir("interval_sa_traced"), dir = subdir("interval_sa_killed");
  for (const fs::path& d : {traced, dir}) {
    norv_test::write_inputs(d, s);
    norv_test::write_file(
        d / "parmsa.dat",
        "annealing\r\nns\r\n10\r\nnt\r\n5\r\nt\r\n1.0\r\nrt\r\n0.5\r\neps\r\n0.5\r\n");
  }
  const std::string clock = "NORV_FAULT_TIME=1700000000";
  ASSERT_EQ(
      norv_test::run_norv(traced, {.env = norv_test::faults(
                                       {clock, "NORV_FAULT_TRACE=" + (traced / "trace").string()})})
          .status,
      0);
  const std::vector<norv_test::Call> calls = norv_test::read_trace(traced / "trace");
  std::size_t at = norv_test::call_number(calls, "write", "results.out", 4);
  ASSERT_GT(at, 0u);
  while (at <= calls.size() && !calls[at - 1].is("rename", "check.dat.tmp")) ++at;
  ASSERT_LE(at, calls.size());
  const auto killed = norv_test::run_norv(
      dir, {.env = norv_test::faults({clock, "NORV_FAULT_KILL_AT=" + std::to_string(at + 1)})});
  ASSERT_EQ(killed.signal, SIGKILL);
  int istep = 0;
  double stored_t = 0;
  ASSERT_TRUE(sa_checkpoint(dir, istep, stored_t));
  ASSERT_EQ(istep, 5) << "killed between step 4 and step 5's first save";
  ASSERT_LT(stored_t, 0.0);
  ASSERT_NE(stored_t, -1.0);  // the four finished estimations cooled the annealer
  const std::size_t log_before = norv_test::read_file(dir / "norv.log").size();
  const std::size_t rows_before = norv_test::read_rows(dir / "results.out").size();
  EXPECT_EQ(rows_before, 4u);

  fs::remove(dir / "check.lock");
  const auto resumed = norv_test::run_norv(dir);
  ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
  const std::string log = norv_test::read_file(dir / "norv.log");
  const std::size_t temp = log.find("  CURRENT TEMPERATURE:  ", log_before);
  ASSERT_NE(temp, std::string::npos);
  EXPECT_DOUBLE_EQ(std::strtod(log.c_str() + temp + 24, nullptr), -stored_t);

  const auto rows = norv_test::read_rows(dir / "results.out");
  ASSERT_EQ(rows.size(), 12u);
  double rho = 0.0;
  for (std::size_t k = 2; k < 12; ++k) {
    EXPECT_NEAR(rows[k][2], rho, 1e-14) << k;
    rho += 0.9 / 9.0;
  }
}

}  // namespace
