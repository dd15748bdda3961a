// A bootstrap series end to end: its rows are mode bootstrap, numbered 1..N across resumes,
// --runs N is the series' total (a resumed series makes the runs it still owes), no
// replication speaks of a Hessian, and the series ends with a bootstrap summary whose figures
// are those norv-replicate's summary computes from the same rows.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/csv_table.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;
using norv_test::faults;
using norv_test::Outcome;
using norv_test::read_file;
using norv_test::TinyRun;

// A series on 40 observations, each replication drawing its resample and its draws.
TinyRun series(const char* simulator = "G") {
  TinyRun s;
  s.parm.nobs = "40";
  s.parm.simulator = simulator;
  s.parm.bootstrap = "T";
  s.parm.load_draws = "F";
  if (std::string(simulator) == "H") {
    s.parm.nrestarts = "0";  // the hybrid anneals
  }
  return s;
}

const char* kParmsa = "annealing\r\nns\r\n3\r\nnt\r\n2\r\nt\r\n1.0\r\nrt\r\n0.5\r\neps\r\n0.5\r\n";

void inputs(const fs::path& dir, const TinyRun& s) {
  fs::create_directories(dir);
  norv_test::write_inputs(dir, s);
  norv_test::write_file(dir / "parmsa.dat", kParmsa);
}

Outcome norv(const fs::path& dir, const std::vector<std::string>& args,
             std::vector<std::string> env = {}) {
  env.push_back("NORV_THREADS=1");
  return norv_test::run_program(NORV_BINARY, args, dir, {.env = env});
}

// The table beside the results file.
norv_test::CsvTable table(const fs::path& dir) {
  return norv_test::read_csv(dir / "results.out.csv");
}

// The block of standard output from the bootstrap summary's title to the next empty line.
std::string summary_block(const std::string& out) {
  const std::size_t at = out.find("Bootstrap: ");
  if (at == std::string::npos) return "";
  const std::size_t end = out.find("\n\n", at);
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// One parameter's line of the summary: its name and its five figures as shown.
using SummaryLine = std::vector<std::string>;

std::vector<SummaryLine> summary_lines(const std::string& block) {
  static const std::regex line(
      R"(^  (\S+)\s+(\S+)\s+(\S+)\s+(-|\[[^\]]*\])\s+(-|\[[^\]]*\])\s+(\d+)$)");
  std::vector<SummaryLine> out;
  std::istringstream in(block);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line) && m[1] != "parameter")
      out.push_back({m[1], m[2], m[3], m[4], m[5], m[6]});
  }
  return out;
}

class BootstrapSeries : public norv_test::InTempDir,
                        public ::testing::WithParamInterface<const char*> {};

// GHK and the hybrid alike: N rows of mode bootstrap numbered 1..N, one table of estimates
// per replication without a word of a Hessian, then the summary of the N.
TEST_P(BootstrapSeries, RowsNumberedOneToNAndASummary) {
  const fs::path dir = subdir("series");
  inputs(dir, series(GetParam()));
  const Outcome o = norv(dir, {"--runs", "4", "--seed", "3"});
  ASSERT_TRUE(o.exited && o.status == 0) << o.err;
  const norv_test::CsvTable t = table(dir);
  ASSERT_EQ(t.rows.size(), 4u);
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    EXPECT_EQ(t.field(i, "mode"), "bootstrap");
    EXPECT_EQ(t.field(i, "replication"), std::to_string(i + 1));
    EXPECT_NE(o.out.find("Estimate (bootstrap replication " + std::to_string(i + 1) + ")"),
              std::string::npos);
  }
  EXPECT_EQ(o.out.find("Hessian"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("not computed"), std::string::npos) << o.out;
  const std::string block = summary_block(o.out);
  EXPECT_EQ(
      block.rfind("Bootstrap: 4 replications (the rows of mode bootstrap in results.out.csv), "
                  "seed 3\n",
                  0),
      0u)
      << o.out;
  EXPECT_EQ(summary_lines(block).size(), 4u) << block;  // rho_x, gamma, constant, x1
}

INSTANTIATE_TEST_SUITE_P(Simulators, BootstrapSeries, ::testing::Values("G", "H"));

// The call just before which a run is killed: the eighth file-changing call after the n-th
// results row of the traced run (inside the next replication).
std::size_t call_after_row(const fs::path& trace, int n) {
  const std::size_t row =
      norv_test::call_number(norv_test::read_trace(trace), "write", "results.out", n);
  return row == 0 ? 0 : row + 8;
}

using SeriesResumed = norv_test::InTempDir;

// --runs 5 killed inside the third replication: resumed without --runs it makes the runs it
// still owes (rows 1..5, those of the uninterrupted series, and its summary); resumed with
// --runs 7 it goes on to seven.
TEST_F(SeriesResumed, MakesTheRunsItOwes) {
  const fs::path ref = subdir("reference");
  inputs(ref, series());
  const Outcome whole = norv(ref, {"--runs", "5", "--seed", "3"},
                             faults({"NORV_FAULT_TRACE=" + (ref / "trace").string()}));
  ASSERT_TRUE(whole.exited && whole.status == 0) << whole.err;
  const std::size_t at = call_after_row(ref / "trace", 2);
  ASSERT_GT(at, 0u);

  for (const std::vector<std::string>& again :
       {std::vector<std::string>{}, std::vector<std::string>{"--runs", "7"}}) {
    const fs::path dir = subdir(again.empty() ? "resumed" : "resumed_to_seven");
    inputs(dir, series());
    const Outcome killed = norv(dir, {"--runs", "5", "--seed", "3"},
                                faults({"NORV_FAULT_KILL_AT=" + std::to_string(at)}));
    ASSERT_EQ(killed.signal, SIGKILL);
    ASSERT_EQ(table(dir).rows.size(), 2u);
    const Outcome resumed = norv(dir, again);
    ASSERT_TRUE(resumed.exited && resumed.status == 0) << resumed.err;
    const norv_test::CsvTable t = table(dir);
    const norv_test::CsvTable r = table(ref);
    ASSERT_EQ(t.rows.size(), again.empty() ? 5u : 7u);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      EXPECT_EQ(t.field(i, "mode"), "bootstrap");
      EXPECT_EQ(t.field(i, "replication"), std::to_string(i + 1));
      if (i < r.rows.size()) {
        EXPECT_EQ(t.field(i, "loglik"), r.field(i, "loglik")) << i;
      }
    }
    if (again.empty()) {
      EXPECT_EQ(read_file(dir / "results.out"), read_file(ref / "results.out"));
      EXPECT_EQ(summary_block(resumed.out), summary_block(whole.out));
    } else {
      EXPECT_EQ(summary_lines(summary_block(resumed.out)).size(), 4u);
      EXPECT_NE(summary_block(resumed.out).find("Bootstrap: 7 replications"), std::string::npos);
    }
  }
}

// norv-replicate's bootstrap figures for the rows of the table: a script run with Python on
// norv-replicate's own functions (its package in tools/python, or the one-file script it
// was made from). One line per parameter, as norv's summary shows them.
std::vector<SummaryLine> replicate_summary(const fs::path& csv, const std::string& names) {
  const fs::path py = csv.parent_path() / "figures.py";
  norv_test::write_file(py, R"(import csv, importlib.machinery, importlib.util, os, sys
package = os.path.join(sys.argv[1], "tools", "python")
if os.path.isdir(os.path.join(package, "norv_tools")):
    sys.path.insert(0, package)
    from norv_tools import readers, stats, summary
    bootstrap_stats, fmt, number = stats.bootstrap_stats, summary.fmt, readers.number
else:
    script = os.path.join(sys.argv[1], "tools", "replicate", "norv-replicate")
    loader = importlib.machinery.SourceFileLoader("norv_replicate", script)
    m = importlib.util.module_from_spec(importlib.util.spec_from_loader("norv_replicate", loader))
    loader.exec_module(m)
    bootstrap_stats, fmt, number = m.bootstrap_stats, m.fmt, m.number
rows = list(csv.DictReader(open(sys.argv[2], newline="")))
series = [r for r in rows if r["mode"] == "bootstrap"]
point = [r for r in rows if r["mode"] == "point"]
def shown(x):
    return fmt(x) or "-"
def interval(lo, hi):
    return "-" if lo is None or hi is None else "[" + fmt(lo) + ", " + fmt(hi) + "]"
for p in sys.argv[3].split(","):
    reps = [number(r[p]) for r in series]
    s = bootstrap_stats(number(point[-1][p]) if point else None, reps, 0.95)
    print(p, shown(s["estimate"]), shown(s["se"]), interval(s["normal_lo"], s["normal_hi"]),
          interval(s["pct_lo"], s["pct_hi"]), s["n"], sep="|")
)");
  const Outcome o = norv_test::run_program(
      "/usr/bin/env", {"python3", py.string(), NORV_SOURCE_DIR, csv.string(), names},
      csv.parent_path());
  EXPECT_TRUE(o.exited && o.status == 0) << o.err;
  std::vector<SummaryLine> out;
  std::istringstream in(o.out);
  for (std::string l; std::getline(in, l);) {
    SummaryLine cells;
    std::size_t pos = 0;
    for (std::size_t bar; (bar = l.find('|', pos)) != std::string::npos; pos = bar + 1)
      cells.push_back(l.substr(pos, bar - pos));
    cells.push_back(l.substr(pos));
    out.push_back(cells);
  }
  return out;
}

using SeriesSummary = norv_test::InTempDir;

// The same figures as norv-replicate's summary on the same rows: the bootstrap standard error
// (divisor n - 1), the percentile interval ((n+1)p-th order statistic) and, with the point
// estimate the table holds before the series as the estimate on the original sample, the
// normal interval; without one, neither the estimate nor the normal interval.
TEST_F(SeriesSummary, MatchesNorvReplicateOnTheSameRows) {
  const fs::path tools = fs::path(NORV_SOURCE_DIR) / "tools";
  if (!fs::exists(tools / "python/norv_tools") && !fs::exists(tools / "replicate/norv-replicate"))
    GTEST_SKIP() << "norv-replicate's code is not in the source tree";
  if (norv_test::run_program("/usr/bin/env", {"python3", "--version"}, dir()).status != 0)
    GTEST_SKIP() << "no python3 to run norv-replicate's arithmetic";
  for (const bool original : {true, false}) {
    const fs::path dir = subdir(original ? "with_original" : "without_original");
    TinyRun s = series();
    if (original) {
      TinyRun point = s;
      point.parm.bootstrap = "F";
      inputs(dir, point);
      ASSERT_EQ(norv(dir, {"--seed", "3"}).status, 0);
    }
    inputs(dir, s);
    const Outcome o = norv(dir, {"--runs", "12", "--seed", "3"});
    ASSERT_TRUE(o.exited && o.status == 0) << o.err;
    const std::string block = summary_block(o.out);
    EXPECT_EQ(block.find("estimate on the original sample: the point estimate in row 1 of "
                         "results.out.csv") != std::string::npos,
              original)
        << block;
    const std::vector<SummaryLine> norv_lines = summary_lines(block);
    ASSERT_EQ(norv_lines.size(), 4u) << block;
    const std::vector<SummaryLine> expected =
        replicate_summary(dir / "results.out.csv", "rho_x,gamma,constant,x1");
    EXPECT_EQ(norv_lines, expected) << block;
    for (const SummaryLine& l : norv_lines) {
      EXPECT_EQ(l[1] != "-", original) << l[0];  // the estimate
      EXPECT_EQ(l[3] != "-", original) << l[0];  // the normal interval
      EXPECT_EQ(l[5], "12") << l[0];
    }
  }
}

}  // namespace
