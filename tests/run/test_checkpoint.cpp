// check.dat: the byte layout, restore bit for bit, rejection of damaged or hostile files,
// the hand-over of the optimiser state, the restart lines, and crash safety of the save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/plan.h"
#include "run/checkpoint.h"
#include "run/crc32c.h"
#include "run/fatal.h"
#include "run/state.h"
#include "support/checkpoint_bytes.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/temp_dir.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
constexpr const char* kCorrupted =
    "Error: Checkpoint file is corrupted.  Please delete and start over.";

// The checkpoint lives in the current directory: each test runs in its own.
using norv_test::InTempDir;

// A small run: nobs 3, nvar 2, maxgroupsize 3, nsim 2, values that show any misplacement.
RunState sample_state(int npar, char search_method) {
  RunState st;
  Settings& g = st.settings;
  ModeState& m = st.mode;
  g.nobs = 3;
  g.nvar = 2;
  g.maxgroupsize = 3;
  g.nsim = 2;
  // Settings a run can save: annealing has no DFP searches, and the plot (P) has steps
  // up to 21.
  g.nrestarts = search_method == 'S' ? 0 : 4;
  g.numagg = 1;
  g.fixedeffects = 1;
  m.istart = search_method == 'S' ? 1 : 2;
  m.istep = 3;
  m.correct_underreporting = true;
  g.bootstrap = false;
  m.fix_gamma = npar == g.nvar + 2;
  m.fixed_rho = 0.25;
  m.fixed_gamma = -0.0;
  m.dfpstop = -1e50;
  m.gammahat = 1.0 / 3.0;
  m.gamma_lo = 5e-324;
  m.gamma_hi = 3.5;
  g.logfile = pad_text("run.log", 12);
  g.resultfile = pad_text("res.out", 12);
  g.equilibrium_type = norv::EquilibriumType::plot;
  g.search_method = *norv::search_method_of(search_method);
  g.rho_type = npar == g.nvar + 4 ? norv::RhoType::estimated : norv::RhoType::rho_x;
  g.simulator_type = norv::SimulatorType::hybrid;
  st.best.fstar = 123.456;
  for (int i = 0; i < npar; ++i) st.best.bstar.push_back(0.1 * (i + 1) - 0.35);
  st.u = {0.5, 1.0, 0.125, 1e-300, 0.75, 0.9999999999999999};
  st.data.x = {1.5, -2.0, 3.0, 4.0e10, -5.0e-10, 6.0};
  st.data.y = {0.0, 1.0, 1.0};
  st.data.ygroup = {0.5, 0.0, 1.0};
  st.data.reporting_rate = {0.9, std::nan(""), 1.1};
  st.data.nfriends = {2, 1, 0};
  st.data.yint = {0, 1, 1};
  st.data.ygint = {1, 0, 0};
  st.origin.starttime = pad_text("123456.000", 80);
  st.origin.run_started = 1766000000;  // 2025-12-17 19:33:20 UTC
  st.origin.datafile = "survey.txt";
  return st;
}

struct Dfp {
  int iteration = 7;
  std::vector<double> p, g, h;
  double fp = -42.5;
  explicit Dfp(int n) {
    for (int i = 0; i < n; ++i) {
      p.push_back(1.0 + i);
      g.push_back(-0.5 * i);
    }
    for (int i = 0; i < n * n; ++i) h.push_back(i % (n + 1) == 0 ? 1.0 : 0.01 * i);
  }
};

Bytes file_bytes(const char* name) {
  const std::string s = norv_test::read_file(name);
  return Bytes(s.begin(), s.end());
}

void put_bytes(const char* name, const Bytes& b) {
  norv_test::write_file(name, std::string(b.begin(), b.end()));
}

using norv_test::f64_at;
using norv_test::reseal;
using norv_test::set_f64;
using norv_test::set_u32;
using norv_test::u32_at;

using norv_test::same_bits;

// The message of the fatal stop made by a restore, or "" when it succeeded; the corrupted
// message without what it adds beside the specified text (the file and the reason).
std::string restore_message(RunState& st) {
  try {
    load_checkpoint(st);
  } catch (const FatalStop& e) {
    const std::string m = e.what();
    if (m.rfind(std::string(kCorrupted) + " (", 0) == 0 && m.back() == ')') return kCorrupted;
    return m;
  }
  return "";
}

void expect_same_run(const RunState& a, const RunState& b) {
  EXPECT_EQ(a.settings.nobs, b.settings.nobs);
  EXPECT_EQ(a.settings.nvar, b.settings.nvar);
  EXPECT_EQ(a.settings.maxgroupsize, b.settings.maxgroupsize);
  EXPECT_EQ(a.settings.nsim, b.settings.nsim);
  EXPECT_EQ(a.settings.nrestarts, b.settings.nrestarts);
  EXPECT_EQ(a.settings.numagg, b.settings.numagg);
  EXPECT_EQ(a.settings.fixedeffects, b.settings.fixedeffects);
  EXPECT_EQ(a.mode.istart, b.mode.istart);
  EXPECT_EQ(a.mode.istep, b.mode.istep);
  EXPECT_EQ(a.mode.correct_underreporting, b.mode.correct_underreporting);
  EXPECT_EQ(a.settings.bootstrap, b.settings.bootstrap);
  EXPECT_EQ(a.mode.fix_gamma, b.mode.fix_gamma);
  for (auto [x, y] : {std::pair{a.mode.fixed_rho, b.mode.fixed_rho},
                      {a.mode.fixed_gamma, b.mode.fixed_gamma},
                      {a.mode.dfpstop, b.mode.dfpstop},
                      {a.mode.gammahat, b.mode.gammahat},
                      {a.mode.gamma_lo, b.mode.gamma_lo},
                      {a.mode.gamma_hi, b.mode.gamma_hi},
                      {a.best.fstar, b.best.fstar}}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y));
  }
  EXPECT_EQ(a.settings.logfile, b.settings.logfile);
  EXPECT_EQ(a.settings.resultfile, b.settings.resultfile);
  EXPECT_EQ(a.settings.equilibrium_type, b.settings.equilibrium_type);
  EXPECT_EQ(a.settings.search_method, b.settings.search_method);
  EXPECT_EQ(a.settings.rho_type, b.settings.rho_type);
  EXPECT_EQ(a.settings.simulator_type, b.settings.simulator_type);
  EXPECT_TRUE(same_bits(a.best.bstar, b.best.bstar));
  EXPECT_TRUE(same_bits(a.u, b.u));
  EXPECT_TRUE(same_bits(a.data.x, b.data.x));
  EXPECT_TRUE(same_bits(a.data.y, b.data.y));
  EXPECT_TRUE(same_bits(a.data.ygroup, b.data.ygroup));
  EXPECT_TRUE(same_bits(a.data.reporting_rate, b.data.reporting_rate));
  EXPECT_EQ(a.data.nfriends, b.data.nfriends);
  EXPECT_EQ(a.data.yint, b.data.yint);
  EXPECT_EQ(a.data.ygint, b.data.ygint);
}

using Layout = InTempDir;

TEST_F(Layout, RecordsAtTheirOffsetsLittleEndian) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {d.iteration, d.p, d.fp, d.g, d.h});
  const Bytes b = file_bytes("check.dat");
  // Record 1: 128 bytes framed by its length.
  ASSERT_GE(b.size(), 136u);
  EXPECT_EQ(u32_at(b, 0), 128u);
  EXPECT_EQ(u32_at(b, 132), 128u);
  const std::size_t r1 = 4;
  EXPECT_EQ(u32_at(b, r1 + 0), 3u);
  EXPECT_EQ(u32_at(b, r1 + 8), 3u);
  EXPECT_EQ(u32_at(b, r1 + 12), 2u);
  EXPECT_EQ(u32_at(b, r1 + 28), 2u);
  EXPECT_EQ(u32_at(b, r1 + 32), 3u);
  EXPECT_EQ(u32_at(b, r1 + 36), 1u);
  EXPECT_EQ(u32_at(b, r1 + 40), 0u);
  EXPECT_EQ(f64_at(b, r1 + 48), 0.25);
  EXPECT_EQ(f64_at(b, r1 + 64), -1e50);
  EXPECT_EQ(f64_at(b, r1 + 88), 3.5);
  EXPECT_EQ(std::string(b.begin() + r1 + 96, b.begin() + r1 + 108), "run.log     ");
  EXPECT_EQ(std::string(b.begin() + r1 + 108, b.begin() + r1 + 120), "res.out     ");
  EXPECT_EQ(std::string(b.begin() + r1 + 120, b.begin() + r1 + 124), "PDXH");
  // Record 2: 8 + 8 npar + 8 mg nsim + 8 nobs nvar + 36 nobs = 8 + 40 + 48 + 48 + 108.
  const std::uint32_t len2 = 252;
  EXPECT_EQ(u32_at(b, 136), len2);
  EXPECT_EQ(f64_at(b, 140), 123.456);
  EXPECT_EQ(f64_at(b, 148), st.best.bstar[0]);
  EXPECT_EQ(f64_at(b, 140 + 8 + 40), 0.5);       // u(1, 1)
  EXPECT_EQ(f64_at(b, 140 + 8 + 40 + 48), 1.5);  // x(1, 1)
  EXPECT_EQ(u32_at(b, 140 + len2 - 36), 2u);     // nfriends(1)
  EXPECT_EQ(u32_at(b, 140 + len2 - 12), 1u);     // ygint(1)
  EXPECT_EQ(u32_at(b, 140 + len2 - 4), 0u);      // ygint(3)
  EXPECT_EQ(u32_at(b, 140 + len2), len2);
  // Record 3 under D: 4 + 8 npar + 8 + 8 npar + 8 npar^2.
  const std::size_t r3 = 140 + len2 + 4;
  const std::uint32_t len3 = 4 + 40 + 8 + 40 + 200;
  EXPECT_EQ(u32_at(b, r3), len3);
  EXPECT_EQ(u32_at(b, r3 + 4), 7u);
  EXPECT_EQ(f64_at(b, r3 + 8 + 40), -42.5);
  EXPECT_EQ(u32_at(b, r3 + 4 + len3), len3);
  // Record 4, the trailer: version, start of the run, the files' full names, the stream, the
  // search's status, the results' lengths, the series, CRC-32C of all before it.
  const std::size_t r4 = r3 + 4 + len3 + 4;
  const std::uint32_t len4 = 136;
  ASSERT_EQ(b.size(), r4 + 4 + len4 + 4);
  EXPECT_EQ(u32_at(b, r4), len4);
  EXPECT_EQ(std::string(b.begin() + r4 + 4, b.begin() + r4 + 12), "NORVCK02");
  EXPECT_EQ(u32_at(b, r4 + 12), 1766000000u);
  EXPECT_EQ(u32_at(b, r4 + 16), 0u);
  EXPECT_EQ(u32_at(b, r4 + 20), 10u);
  EXPECT_EQ(std::string(b.begin() + r4 + 24, b.begin() + r4 + 34), "survey.txt");
  EXPECT_EQ(u32_at(b, r4 + 34), 7u);
  EXPECT_EQ(std::string(b.begin() + r4 + 38, b.begin() + r4 + 45), "run.log");
  EXPECT_EQ(u32_at(b, r4 + 45), 7u);
  EXPECT_EQ(std::string(b.begin() + r4 + 49, b.begin() + r4 + 56), "res.out");
  EXPECT_EQ(u32_at(b, r4 + 56), static_cast<std::uint32_t>(st.rng.snapshot().x));
  EXPECT_EQ(u32_at(b, r4 + 80), 0u);            // no names
  EXPECT_EQ(u32_at(b, r4 + 84), 0u);            // no evaluations counted
  EXPECT_EQ(u32_at(b, r4 + 92), 0u);            // not converged
  EXPECT_EQ(u32_at(b, r4 + 96), 0u);            // no reason yet
  EXPECT_EQ(u32_at(b, r4 + 100), 0xffffffffu);  // no results file
  EXPECT_EQ(u32_at(b, r4 + 108), 0xffffffffu);  // no table
  EXPECT_EQ(u32_at(b, r4 + 116), 1u);           // replication 1
  EXPECT_EQ(u32_at(b, r4 + 120), 1u);           // of 1
  EXPECT_EQ(u32_at(b, r4 + 132), 0u);           // no annealing state
  EXPECT_EQ(u32_at(b, r4 + 136), crc32c(std::span<const unsigned char>(b.data(), r4 + 136)));
  EXPECT_EQ(u32_at(b, r4 + 140), len4);
  // The lock belongs to the program, not to the save.
  EXPECT_FALSE(fs::exists("check.lock"));
  EXPECT_FALSE(fs::exists("check.dat.tmp"));
}

TEST(Crc32c, KnownValues) {
  const std::string nine = "123456789";
  const auto bytes = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                          s.size());
  };
  EXPECT_EQ(crc32c(bytes(nine)), 0xE3069283u);
  EXPECT_EQ(crc32c(bytes("")), 0u);
  EXPECT_EQ(crc32c(bytes(std::string(32, '\0'))), 0x8A9136AAu);  // RFC 3720, B.4
  // In pieces as in one go, across the 8-byte steps.
  const std::string text = "a checkpoint of several words, longer than one step";
  for (std::size_t cut = 0; cut <= text.size(); cut += 5)
    EXPECT_EQ(crc32c(bytes(text.substr(cut)), crc32c(bytes(text.substr(0, cut)))),
              crc32c(bytes(text)));
}

TEST_F(Layout, AnnealingRecordThree) {
  RunState st = sample_state(5, 'S');
  const std::vector<double> x{1, 2, 3, 4, 5};
  save_sa_checkpoint(st, 0.75, x);
  const Bytes b = file_bytes("check.dat");
  const std::size_t r3 = 136 + 4 + 252 + 4;
  ASSERT_EQ(b.size(), r3 + 4 + 48 + 4 + 4 + 136 + 4);
  EXPECT_EQ(u32_at(b, r3), 48u);
  EXPECT_EQ(f64_at(b, r3 + 4), 0.75);
  EXPECT_EQ(f64_at(b, r3 + 12), 1.0);
  EXPECT_EQ(u32_at(b, r3 + 4 + 48), 48u);
}

struct TripCase {
  int extra;  // npar = nvar + extra
  char search_method;
};

class RoundTrip : public InTempDir, public ::testing::WithParamInterface<TripCase> {};

TEST_P(RoundTrip, EveryFieldAndArrayBitForBit) {
  const int npar = 2 + GetParam().extra;
  const RunState saved = sample_state(npar, GetParam().search_method);
  RunState st = saved;
  Dfp d(npar);
  if (GetParam().search_method == 'D') {
    save_dfp_checkpoint(st, {d.iteration, d.p, d.fp, d.g, d.h});
  } else {
    save_sa_checkpoint(st, 0.0625, d.p);
  }
  RunState back;
  back.origin.starttime = pad_text("010203.000", 80);
  ASSERT_EQ(restore_message(back), "");
  expect_same_run(saved, back);
  ASSERT_TRUE(back.resume.has_value());
  EXPECT_EQ(back.resume->kind, Resume::inside_search);
  if (GetParam().search_method == 'D') {
    ASSERT_TRUE(back.resume->dfp.has_value());
    EXPECT_FALSE(back.resume->sa.has_value());
    EXPECT_EQ(back.resume->dfp->iteration, 7);
    EXPECT_TRUE(same_bits(back.resume->dfp->p, d.p));
    EXPECT_EQ(back.resume->dfp->fp, -42.5);
    EXPECT_TRUE(same_bits(back.resume->dfp->gradient, d.g));
    EXPECT_TRUE(same_bits(back.resume->dfp->hessin, d.h));
  } else {
    ASSERT_TRUE(back.resume->sa.has_value());
    EXPECT_FALSE(back.resume->dfp.has_value());
    EXPECT_EQ(back.resume->sa->t, 0.0625);
    EXPECT_TRUE(same_bits(back.resume->sa->xbest, d.p));
  }
  // The restart lines are appended to the restored log (created here).
  EXPECT_EQ(norv_test::read_file("run.log"),
            " NORV 1.1\r\n Time restarted from checkpoint:   01:02:03.000\r\n");
}

INSTANTIATE_TEST_SUITE_P(Npar, RoundTrip,
                         ::testing::Values(TripCase{2, 'D'}, TripCase{3, 'D'}, TripCase{4, 'D'},
                                           TripCase{2, 'S'}, TripCase{3, 'S'}, TripCase{4, 'S'}));

using Restore = InTempDir;

// The command line's analysis options, a polish under way and the likelihood-ratio test's
// restricted estimate go with the checkpoint, after the trailer's other fields; a run
// without them saves none of it.
TEST_F(Restore, AnalysisExtrasRoundTripAndAreAbsentWithoutThem) {
  RunState plain = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(plain, {d.iteration, d.p, d.fp, d.g, d.h});
  const Bytes without = file_bytes("check.dat");
  EXPECT_EQ(
      std::search(without.begin(), without.end(), std::begin("NORVEX01"), std::end("NORVEX01") - 1),
      without.end());
  RunState back;
  ASSERT_EQ(restore_message(back), "");
  EXPECT_EQ(back.extras.options, AnalysisOptions{});
  EXPECT_FALSE(back.extras.polish.has_value());
  EXPECT_FALSE(back.extras.lr_test.has_value());

  RunState st = sample_state(5, 'D');
  st.extras.options = {true, true, 12};
  st.extras.polish =
      PolishProgress{3, -1234.5, {48.5, 0.18}, "relative function convergence", true};
  Rng stream;
  stream.seed_with(77, false);
  (void)stream.step();
  st.extras.lr_test = LrTestProgress{true, -1240.25, 2e-6, false, 0.5, 2.0, stream.snapshot()};
  save_dfp_checkpoint(st, {d.iteration, d.p, d.fp, d.g, d.h});
  const Bytes with = file_bytes("check.dat");
  EXPECT_GT(with.size(), without.size());
  RunState again;
  again.exec.progress.set_stream(nullptr);
  ASSERT_EQ(restore_message(again), "");
  expect_same_run(st, again);
  EXPECT_EQ(again.extras.options, st.extras.options);
  ASSERT_TRUE(again.extras.polish.has_value());
  EXPECT_EQ(again.extras.polish->step, 3);
  EXPECT_EQ(again.extras.polish->searches_loglik, -1234.5);
  EXPECT_EQ(again.extras.polish->at_searches.gradient_norm, 48.5);
  EXPECT_EQ(again.extras.polish->at_searches.predicted_gain, 0.18);
  EXPECT_EQ(again.extras.polish->reason, "relative function convergence");
  EXPECT_TRUE(again.extras.polish->converged);
  ASSERT_TRUE(again.extras.lr_test.has_value());
  EXPECT_TRUE(again.extras.lr_test->done);
  EXPECT_EQ(again.extras.lr_test->loglik, -1240.25);
  EXPECT_EQ(again.extras.lr_test->predicted_gain, 2e-6);
  EXPECT_FALSE(again.extras.lr_test->fix_gamma);
  EXPECT_EQ(again.extras.lr_test->fixed_gamma, 0.5);
  EXPECT_EQ(again.extras.lr_test->temperature, 2.0);
  EXPECT_EQ(again.extras.lr_test->stream.x, stream.snapshot().x);
  EXPECT_EQ(again.extras.lr_test->stream.seed, 77u);

  // A draw-set count out of its range is refused as damage, the checksum mended.
  Bytes bad = with;
  const std::size_t magic = static_cast<std::size_t>(
      std::search(bad.begin(), bad.end(), std::begin("NORVEX01"), std::end("NORVEX01") - 1) -
      bad.begin());
  set_u32(bad, magic + 12, 1001);
  reseal(bad);
  put_bytes("check.dat", bad);
  RunState refused;
  EXPECT_EQ(restore_message(refused), kCorrupted);
}

TEST_F(Restore, AppendsToAnExistingLog) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {1, d.p, d.fp, d.g, d.h});
  norv_test::write_file("run.log", " earlier\r\n");
  RunState back;
  back.origin.starttime = pad_text("235959.000", 80);
  ASSERT_EQ(restore_message(back), "");
  EXPECT_EQ(norv_test::read_file("run.log"),
            " earlier\r\n NORV 1.1\r\n Time restarted from checkpoint:   23:59:59.000\r\n");
}

TEST_F(Restore, StepBoundaryMarkersAreAccepted) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {0, d.p, d.fp, d.g, d.h});
  RunState back;
  ASSERT_EQ(restore_message(back), "");
  ASSERT_TRUE(back.resume.has_value());
  EXPECT_EQ(back.resume->kind, Resume::between_steps);
  EXPECT_FALSE(back.resume->dfp.has_value());
  EXPECT_FALSE(back.resume->temperature.has_value());
  st.settings.search_method = norv::SearchMethod::annealing;
  st.settings.nrestarts = 0;
  st.mode.istart = 1;
  save_sa_checkpoint(st, -2.0, d.p);
  RunState back2;
  ASSERT_EQ(restore_message(back2), "");
  ASSERT_TRUE(back2.resume.has_value());
  EXPECT_EQ(back2.resume->kind, Resume::between_steps);
  EXPECT_FALSE(back2.resume->sa.has_value());
  EXPECT_EQ(back2.resume->temperature, 2.0);
}

// A resumed run cuts the results file and its table back to their lengths when the
// checkpoint was saved: what was appended since is written again by the resumed run. A
// file that did not exist then goes; one found shorter (changed by hand) is left as it is,
// and so are both when the table has rows of another run (another seed) after the length.
TEST_F(Restore, CutsTheResultsBackToTheirLengthsAtTheSave) {
  using File = std::optional<std::string>;  // none: the file does not exist
  struct Case {
    File results_at_save, table_at_save;
    std::string results_now, table_now;
    File results_back, table_back;
  };
  // Tables of two columns, the seed second; the sample state's stream has seed 0.
  const std::string h = "loglik,seed\n", r1 = "-1.5,0\n", r2 = "-2.5,0\n", other = "-3.5,9\n";
  const std::string row1 = "row 1\r\n", row2 = "row 2\r\n";
  const std::vector<Case> cases{
      // a row and a part of the next written after the save
      {row1, h + r1, row1 + row2 + "ro", h + r1 + r2 + "-2.", row1, h + r1},
      // files made after the save
      {std::nullopt, std::nullopt, row1, h + r1, std::nullopt, std::nullopt},
      // nothing written since
      {row1, h + r1, row1, h + r1, row1, h + r1},
      // the results file changed by hand: left as it is
      {row1 + row2, h + r1, row1, h + r1 + r2, row1, h + r1},
      // a row of another run (another seed) after the save: nothing is cut
      {row1, h + r1, row1 + row2, h + r1 + other, row1 + row2, h + r1 + other},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    fs::remove("res.out");
    fs::remove("res.out.csv");
    if (c.results_at_save) norv_test::write_file("res.out", *c.results_at_save);
    if (c.table_at_save) norv_test::write_file("res.out.csv", *c.table_at_save);
    RunState st = sample_state(5, 'D');
    Dfp d(5);
    save_dfp_checkpoint(st, {2, d.p, d.fp, d.g, d.h});
    EXPECT_EQ(st.output.results_mark->results,
              c.results_at_save ? static_cast<std::int64_t>(c.results_at_save->size()) : -1);
    norv_test::write_file("res.out", c.results_now);
    norv_test::write_file("res.out.csv", c.table_now);
    RunState back;
    ASSERT_EQ(restore_message(back), "") << i;
    for (const auto& [name, back_text] :
         {std::pair{"res.out", c.results_back}, std::pair{"res.out.csv", c.table_back}}) {
      if (back_text) {
        EXPECT_EQ(norv_test::read_file(name), *back_text) << i << " " << name;
      } else {
        EXPECT_FALSE(fs::exists(name)) << i << " " << name;
      }
    }
  }
}

// The shortest vectors the analyses save: rho_type I behaves as X in the bounds and plot
// rules, so a bounds search past its first step holds nvar + 2 parameters even at step 2;
// only the interval analysis estimates rho_e (with gamma fixed) at its step 2.
struct ShortCase {
  char equilibrium_type;
  char rho_type;
  bool fix_gamma;
  int istep;
  int npar;
};

class ShortestVector : public InTempDir, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortestVector, IsAccepted) {
  RunState st = sample_state(5, 'D');
  st.settings.equilibrium_type = *equilibrium_type_of(GetParam().equilibrium_type);
  st.settings.rho_type = *rho_type_of(GetParam().rho_type);
  st.mode.fix_gamma = GetParam().fix_gamma;
  st.mode.istep = GetParam().istep;
  st.best.bstar.resize(static_cast<std::size_t>(GetParam().npar), 0.5);
  Dfp d(GetParam().npar);
  save_dfp_checkpoint(st, {2, d.p, d.fp, d.g, d.h});
  RunState back;
  ASSERT_EQ(restore_message(back), "");
  EXPECT_EQ(static_cast<int>(back.best.bstar.size()), GetParam().npar);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ShortestVector,
    ::testing::Values(ShortCase{'B', 'I', true, 2, 4}, ShortCase{'M', 'I', true, 3, 4},
                      ShortCase{'B', 'X', true, 2, 4}, ShortCase{'B', 'E', true, 2, 5},
                      ShortCase{'H', 'I', false, 2, 5}, ShortCase{'L', 'I', false, 3, 5}));

// Every layout a run can save, through the one parameter layout: each rho_type with gamma
// free or fixed, under each analysis, at every step it goes through. A vector of the
// layout's length restores; one element fewer is refused.
TEST_F(Restore, EveryLayoutAtEveryStep) {
  int restored = 0;
  for (const char rho : {'X', 'E', 'F', 'I'}) {
    for (const bool fix_gamma : {false, true}) {
      for (const char rule : {'L', 'H', 'B', 'M', 'P'}) {
        RunState st = sample_state(5, 'D');
        st.settings.rho_type = *rho_type_of(rho);
        st.settings.equilibrium_type = *equilibrium_type_of(rule);
        st.settings.simulator_type = rule == 'L' ? SimulatorType::ghk : SimulatorType::hybrid;
        for (int step = 1; step <= AnalysisPlan(st.settings).finished_step(); ++step) {
          st.mode.istep = step;
          st.mode.fix_gamma = fix_gamma;
          const std::size_t npar = param_layout(st.settings, st.mode).npar();
          for (const std::size_t n : {npar, npar - 1}) {
            st.best.bstar.assign(n, 0.25);
            Dfp d(static_cast<int>(n));
            save_dfp_checkpoint(st, {2, d.p, d.fp, d.g, d.h});
            RunState back;
            const std::string what = std::string(1, rho) + (fix_gamma ? " fixed " : " free ") +
                                     rule + " step " + std::to_string(step) + " npar " +
                                     std::to_string(n);
            if (n == npar) {
              ASSERT_EQ(restore_message(back), "") << what;
              EXPECT_EQ(back.best.bstar.size(), npar) << what;
              EXPECT_EQ(back.mode.istep, step) << what;
              EXPECT_EQ(back.mode.fix_gamma, fix_gamma) << what;
              ++restored;
            } else {
              EXPECT_EQ(restore_message(back), kCorrupted) << what;
            }
          }
        }
      }
    }
  }
  // Steps 1 to finished: 2 for L and H (13 with rho_type I, the interval analysis), 13 for
  // B, 7 for M, 21 for P; each with gamma free and fixed.
  EXPECT_EQ(restored, 2 * (3 * (2 + 2 + 13 + 7 + 21) + (13 + 13 + 13 + 7 + 21)));
}

TEST_F(Restore, LogThatCannotBeOpenedStops) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {1, d.p, d.fp, d.g, d.h});
  fs::create_directory("run.log");
  RunState back;
  EXPECT_EQ(restore_message(back), "Error: Unable to open log file");
}

TEST_F(Restore, CheckpointThatCannotBeOpened) {
  fs::create_directory("check.dat");
  RunState back;
  EXPECT_EQ(restore_message(back), "Error: There is a checkpoint file, but it cannot be opened.");
}

TEST_F(Restore, EveryTruncationIsCorruption) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {3, d.p, d.fp, d.g, d.h});
  const Bytes full = file_bytes("check.dat");
  for (std::size_t len = 0; len < full.size(); ++len) {
    put_bytes("check.dat", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)));
    RunState back;
    ASSERT_EQ(restore_message(back), kCorrupted) << "length " << len;
    EXPECT_FALSE(back.resume.has_value());
    EXPECT_TRUE(back.data.x.empty());
  }
}

TEST_F(Restore, RandomBytesAreCorruption) {
  std::mt19937 gen(20240611u);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes junk(gen() % 700);
    for (auto& c : junk) c = static_cast<unsigned char>(gen());
    // Half of them carry a well-formed first frame, to get past the first check.
    if (trial % 2 == 1 && junk.size() >= 136) {
      set_u32(junk, 0, 128);
      set_u32(junk, 132, 128);
    }
    put_bytes("check.dat", junk);
    RunState back;
    ASSERT_EQ(restore_message(back), kCorrupted) << "trial " << trial;
  }
}

// One field of a valid file changed; each must be reported as corruption.
struct Damage {
  const char* what;
  std::size_t offset;  // in the file
  std::uint32_t value;
};

class DamagedField : public InTempDir, public ::testing::WithParamInterface<Damage> {};

// File offsets for sample_state(5, 'D'): record 1 at 4, record 2 at 140 (length 252),
// record 3 at 400 (length 292); each length frame sits 4 bytes before its record.
TEST_P(DamagedField, IsCorruption) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {3, d.p, d.fp, d.g, d.h});
  Bytes b = file_bytes("check.dat");
  set_u32(b, GetParam().offset, GetParam().value);
  // As is, the checksum refuses it; resealed, the field's own check must.
  put_bytes("check.dat", b);
  RunState back;
  EXPECT_EQ(restore_message(back), kCorrupted) << GetParam().what;
  reseal(b);
  put_bytes("check.dat", b);
  RunState resealed;
  EXPECT_EQ(restore_message(resealed), kCorrupted) << GetParam().what << ", resealed";
}

constexpr std::size_t kR1 = 4, kR2 = 140, kR3 = 400;
constexpr std::size_t kNfriends = kR2 + 8 + 40 + 48 + 48 + 72;
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedField,
    ::testing::Values(
        Damage{"nobs 0", kR1 + 0, 0}, Damage{"nvar 0", kR1 + 4, 0},
        Damage{"maxgroupsize 0", kR1 + 8, 0}, Damage{"maxgroupsize 12", kR1 + 8, 12},
        Damage{"nsim 0", kR1 + 12, 0}, Damage{"numagg = nvar", kR1 + 20, 2},
        Damage{"numagg negative", kR1 + 20, 0xffffffffu},
        Damage{"fixedeffects > numagg", kR1 + 24, 2},
        Damage{"fixedeffects negative", kR1 + 24, 0xffffffffu},
        Damage{"option letters", kR1 + 120, 0x48444158u},  // "XADH"
        Damage{"search method", kR1 + 120, 0x48585848u},   // "HXXH"
        Damage{"huge nobs", kR1 + 0, 0x7fffffffu}, Damage{"huge sizes", kR1 + 12, 0x7fffffffu},
        Damage{"record 1 length", 0, 127}, Damage{"record 1 end", 132, 129},
        Damage{"record 2 length not whole", kR2 - 4, 253},
        Damage{"record 2 length one npar short", kR2 - 4, 252 - 8 * 5},
        Damage{"record 2 npar too short for nvar", kR2 - 4, 252 - 8},
        Damage{"record 2 end", kR2 + 252, 244}, Damage{"record 3 length", kR3 - 4, 300},
        Damage{"record 3 end", kR3 + 292, 291}, Damage{"negative iteration", kR3, 0xfffffffeu},
        Damage{"nfriends over maxgroupsize - 1", kNfriends, 3},
        Damage{"nfriends negative", kNfriends + 4, 0xffffffffu},
        Damage{"yint 2", kNfriends + 12, 2}, Damage{"ygint over nfriends", kNfriends + 24 + 4, 2},
        Damage{"ygint negative", kNfriends + 24, 0xffffffffu},
        // Settings that no run saves: past the plot's last step (21), past the DFP
        // searches (4), and reals that are not numbers (the high word of a NaN).
        Damage{"istep past the analysis", kR1 + 32, 22}, Damage{"istep 0", kR1 + 32, 0},
        Damage{"istart past the searches", kR1 + 28, 5},
        Damage{"annealing with DFP searches", kR1 + 121, 0x00485853u},  // "SXH"
        Damage{"fixed_rho NaN", kR1 + 52, 0x7ff80000u},
        Damage{"gamma_hi infinite", kR1 + 92, 0x7ff00000u},
        Damage{"fstar NaN", kR2 + 4, 0x7ff80000u}, Damage{"bstar NaN", kR2 + 12, 0x7ff80000u},
        Damage{"point NaN", kR3 + 8, 0x7ff80000u},
        Damage{"gradient infinite", kR3 + 4 + 40 + 8 + 4, 0x7ff00000u}));

TEST_F(Restore, EverySingleBitFlipIsCorruption) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {3, d.p, d.fp, d.g, d.h});
  const Bytes good = file_bytes("check.dat");
  for (std::size_t at = 0; at < good.size(); ++at) {
    Bytes b = good;
    b[at] ^= static_cast<unsigned char>(1u << (at % 8));
    put_bytes("check.dat", b);
    RunState back;
    ASSERT_EQ(restore_message(back), kCorrupted) << "byte " << at;
  }
}

TEST_F(Restore, FileWithoutTrailerIsCorruption) {
  // The three records alone, as an earlier version of the program wrote them.
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {3, d.p, d.fp, d.g, d.h});
  Bytes b = file_bytes("check.dat");
  b.resize(b.size() - (4 + u32_at(b, b.size() - 4) + 4));
  put_bytes("check.dat", b);
  RunState back;
  EXPECT_EQ(restore_message(back), kCorrupted);
}

TEST_F(Restore, DrawOutsideZeroOneIsCorruption) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {3, d.p, d.fp, d.g, d.h});
  for (double bad : {0.0, 1.0000000000000002, std::nan("")}) {
    Bytes b = file_bytes("check.dat");
    set_f64(b, kR2 + 8 + 40, bad);
    reseal(b);
    put_bytes("check.dat.bad", b);
    fs::copy_file("check.dat.bad", "check.dat", fs::copy_options::overwrite_existing);
    RunState back;
    EXPECT_EQ(restore_message(back), kCorrupted) << bad;
  }
}

using SaveSafety = InTempDir;

TEST_F(SaveSafety, FailedWriteKeepsThePreviousCheckpoint) {
  RunState st = sample_state(5, 'D');
  Dfp d(5);
  save_dfp_checkpoint(st, {1, d.p, d.fp, d.g, d.h});
  const std::string good = norv_test::read_file("check.dat");
  // The temporary file's writes go to a full device.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::create_symlink("/dev/full", "check.dat.tmp");
  save_dfp_checkpoint(st, {2, d.p, d.fp, d.g, d.h});
  EXPECT_EQ(norv_test::read_file("check.dat"), good);
  EXPECT_FALSE(fs::is_symlink("check.dat.tmp"));
  // A temporary file that cannot be created at all: no checkpoint either.
  fs::create_directory("check.dat.tmp");
  save_dfp_checkpoint(st, {3, d.p, d.fp, d.g, d.h});
  EXPECT_EQ(norv_test::read_file("check.dat"), good);
}

TEST_F(SaveSafety, KilledWhileSavingLeavesARestorableCheckpoint) {
  // A child rewrites check.dat in a loop, each time with a different iteration number and
  // data; it is killed at random moments. Every check.dat left behind must restore.
  std::mt19937 gen(77u);
  for (int round = 0; round < 12; ++round) {
    RunState st = sample_state(5, 'D');
    Dfp d(5);
    save_dfp_checkpoint(st, {1, d.p, d.fp, d.g, d.h});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int it = 2;; ++it) {
        st.best.fstar = it;
        d.p[0] = it;
        save_dfp_checkpoint(st, {it, d.p, d.fp, d.g, d.h});
      }
    }
    usleep(static_cast<useconds_t>(200 + gen() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    RunState back;
    ASSERT_EQ(restore_message(back), "") << "round " << round;
    ASSERT_TRUE(back.resume->dfp.has_value());
    const int it = back.resume->dfp->iteration;
    EXPECT_EQ(back.best.fstar, it == 1 ? 123.456 : it);
    EXPECT_EQ(back.resume->dfp->p[0], it == 1 ? 1.0 : it);
    fs::remove("check.dat");
    fs::remove("check.lock");
    fs::remove("run.log");
  }
}

}  // namespace
}  // namespace norv
