#include "app/run_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/threads.h"
#include "modes/modes.h"
#include "numerics/rng.h"
#include "run/cleanup.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/load_data.h"
#include "run/lock.h"
#include "run/results_csv.h"
#include "run/results_file.h"
#include "run/timeutil.h"

namespace norv {

namespace {

constexpr int kMaxRuns = 1000;  // bootstrap replications of one execution

// One analysis, chosen by the settings just loaded; the first match wins.
void analyse(RunState& st) {
  if (st.settings.equilibrium_type == 'B' || st.settings.equilibrium_type == 'M') {
    likelihood_bounds(st, kBoundsBisections);
  } else if (st.settings.equilibrium_type == 'P') {
    likelihood_plot(st, kPlotGammaMax, kPlotPoints);
  } else if (st.settings.rho_type == 'I') {
    interval_estimate(st, kIntervalRhoMax, kIntervalEstimates);
  } else {
    // estimate and report_results, finished by a checkpoint that says the row is written,
    // so that a run killed before its cleanup does not write the row again when resumed.
    point_estimate(st);
  }
}

// A results file (or its table) that cannot take the row is found out before the
// estimation, not after it: the same stop as when the row is written.
void check_writable(const RunState& st, const std::string& path) {
  WriteOutcome w = write_text_checked(path, OpenMode::existing_append, "");
  if (w.status == WriteOutcome::Status::not_opened && w.error == ENOENT) {
    // Not there yet: it must be possible to create it (and it is not left behind).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    w = fd >= 0 ? WriteOutcome{} : WriteOutcome{WriteOutcome::Status::not_opened, errno};
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
  }
  if (!w) fatal_stop_logged(st.settings.logfile, results_write_error(path, w));
}

void check_results_writable(const RunState& st) {
  const std::string path = file_name(st.settings.resultfile);
  check_writable(st, path);
  check_writable(st, csv_path(path));
  const std::string columns = csv_header_problem(csv_path(path), parameter_names(st));
  if (!columns.empty()) fatal_stop_logged(st.settings.logfile, columns);
}

}  // namespace

int run_program(RunState& st, const CommandLine& cl) {
  // Before any file is written: no second copy may run in this directory.
  RunLock lock = RunLock::acquire(cl.fresh || cl.resume);
  std::error_code ec;
  const bool checkpoint = std::filesystem::exists("check.dat", ec);
  if (cl.resume && !checkpoint)
    fatal_stop("Error: --resume: there is no interrupted run (check.dat) in this directory");
  if (cl.fresh && checkpoint) {
    st.progress.line(
        "Removing the interrupted run's checkpoint check.dat (--fresh); "
        "starting anew from parm.dat");
    for (const char* f : {"check.dat.tmp", "check.row", "check.dat"})
      std::filesystem::remove(f, ec);
  }
  // Taken once: every run of a bootstrap series logs the execution's start.
  st.starttime = time_of_day_text();
  // Seeded once: the runs of a bootstrap series continue one random stream. Without a seed
  // the clock's second is the seed, so that the banner can say how to repeat the run.
  const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
  st.rng.seed_with(cl.seed.value_or(now), !cl.seed.has_value());
  setseed(st.rng);
  st.threads = cl.threads.value_or(default_thread_count());
  st.progress.banner(std::filesystem::current_path(ec).string(), st.kernels, st.threads,
                     st.rng.seed(), st.rng.seed_from_clock());
  const int runs = std::min(cl.runs, kMaxRuns);
  const double series_start = st.progress.seconds();
  try {
    for (int run = 1; run <= runs; ++run) {
      st.run = run;
      st.runs = runs;
      load_data(st);
      check_results_writable(st);
      analyse(st);
      const bool last = !st.settings.bootstrap || run == runs;
      cleanup(st, last ? &lock : nullptr);
      if (st.settings.bootstrap)
        st.progress.replication(run, runs, (st.progress.seconds() - series_start) / run);
      if (last) break;
    }
  } catch (...) {
    lock.release_on_stop(st.saved_checkpoint);
    throw;
  }
  return 0;
}

}  // namespace norv
