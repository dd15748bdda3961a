// The fatal stops of the multi-estimation modes, in process on tiny data: what the
// checkpoint says when the run stops, and that the resumed run then completes the mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "modes/modes.h"
#include "run/fatal.h"
#include "run/load_data.h"
#include "run/state.h"
#include "support/checkpoint_bytes.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;

class ModeFailure : public norv_test::InTempDir {
 protected:
  void start(const norv_test::TinyRun& s) { norv_test::write_inputs(dir(), s); }
};

struct Saved {
  std::int32_t istep = 0;
  std::int32_t fix_gamma = -1;
  std::int32_t iteration = -1;  // DFP record 3
  std::size_t npar = 0;
};

// istep, fix_gamma and the DFP iteration of check.dat, and npar from the length of record 3.
Saved saved_checkpoint() {
  const std::string b = norv_test::read_file("check.dat");
  const std::string settings = norv_test::checkpoint_record(b, 1);
  const std::string dfp = norv_test::checkpoint_record(b, 3);
  Saved s;
  if (settings.size() < 48 || dfp.size() < 4) return s;
  s.istep = norv_test::i32_at(settings, 32);
  s.fix_gamma = norv_test::i32_at(settings, 44);
  s.iteration = norv_test::i32_at(dfp, 0);
  // record 3 under D: 4 + 8 n + 8 + 8 n + 8 n^2 bytes
  for (std::size_t n = 1; n < 64; ++n) {
    if (12 + 16 * n + 8 * n * n == dfp.size()) s.npar = n;
  }
  return s;
}

std::size_t count_reals(const std::string& text) {
  return static_cast<std::size_t>(norv_test::count_numbers(text));
}

// The plot cannot write its record: the stop comes before the step is finished, so the
// checkpoint is the one the estimation made and the resumed run repeats that estimation
// and writes the record that was lost.
TEST_F(ModeFailure, PlotStopsOnAnUnwritableResultsFileAndResumesAtThatStep) {
  norv_test::TinyRun s;
  s.parm.equilibrium = "P";
  start(s);
  fs::create_directory("results.out");  // a directory cannot be opened for writing
  {
    norv::RunState st;
    norv::load_data(st);
    try {
      norv::likelihood_plot(st, norv::AnalysisPlan(st.settings, {.plot_points = 2}));
      FAIL() << "no stop";
    } catch (const norv::FatalStop& e) {
      EXPECT_STREQ(e.what(), "Error: Unable to write results to result file");
    }
  }
  const Saved at_stop = saved_checkpoint();
  EXPECT_EQ(at_stop.istep, 1);
  EXPECT_GT(at_stop.iteration, 0);  // inside the estimation, not a step boundary

  fs::remove("results.out");
  fs::remove("check.lock");
  norv::RunState st;
  norv::load_data(st);
  ASSERT_TRUE(st.resume.has_value());
  norv::likelihood_plot(st, norv::AnalysisPlan(st.settings, {.plot_points = 2}));
  const auto rows = norv_test::read_rows("results.out");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0], 0.0);
  EXPECT_EQ(rows[1].size(), 1u);
  EXPECT_EQ(rows[2].size(), 2u);
  EXPECT_EQ(rows[2][0], 4.0);
  EXPECT_EQ(rows[3].size(), 1u);
}

// The step report of the bounds search cannot reach the log: the program stops, but only
// after the step is finished (gamma fixed, the vector shortened, istep moved on), so the
// resumed run goes on with step 2 and never repeats a written value.
TEST_F(ModeFailure, BoundsStopsOnAnUnwritableLogAfterFinishingTheStep) {
  norv_test::TinyRun s;
  s.parm.equilibrium = "M";
  start(s);
  {
    norv::RunState st;
    norv::load_data(st);
    const std::size_t npar = st.best.bstar.size();
    ASSERT_EQ(npar, 4u);
    fs::remove("norv.log");
    try {
      norv::likelihood_bounds(st, norv::AnalysisPlan(st.settings, {.bisections = 2}));
      FAIL() << "no stop";
    } catch (const norv::FatalStop& e) {
      EXPECT_STREQ(e.what(), "Error: Unable to write results to log file");
    }
  }
  const Saved at_stop = saved_checkpoint();
  EXPECT_EQ(at_stop.istep, 2);
  EXPECT_EQ(at_stop.fix_gamma, 1);
  EXPECT_EQ(at_stop.iteration, 0);
  EXPECT_EQ(at_stop.npar, 3u);

  fs::remove("check.lock");
  norv::RunState st;
  norv::load_data(st);  // the log is created anew
  ASSERT_TRUE(st.resume.has_value());
  norv::likelihood_bounds(st, norv::AnalysisPlan(st.settings, {.bisections = 2}));
  const auto rows = norv_test::read_rows("results.out");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);

  const std::string log = norv_test::read_file("norv.log");
  EXPECT_EQ(log.find("Finding lower bound"), std::string::npos);
  EXPECT_EQ(norv_test::count_lines_starting(log, " Searching for lower bound on gamma"), 2);
  int reports = 0;
  for (const auto& l : norv_test::lines_with_offsets(log)) {
    if (l.text.rfind(" b is: ", 0) != 0) continue;
    ++reports;
    EXPECT_EQ(count_reals(l.text.substr(7)), 3u) << l.text;
  }
  EXPECT_EQ(reports, 2);
}

}  // namespace
