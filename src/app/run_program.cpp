#include "app/run_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/interrupt.h"
#include "core/threads.h"
#include "modes/after_estimate.h"
#include "modes/bootstrap_summary.h"
#include "modes/modes.h"
#include "numerics/rng.h"
#include "run/cleanup.h"
#include "run/fatal.h"
#include "run/freeformat.h"
#include "run/load_data.h"
#include "run/lock.h"
#include "run/parmfile.h"
#include "run/results_csv.h"
#include "run/results_file.h"
#include "run/timeutil.h"

namespace norv {

namespace {

constexpr int kMaxRuns = 1000;  // bootstrap replications of one execution

// The analysis the plan of the settings just loaded chooses.
void analyse(RunState& st) {
  const AnalysisPlan plan(st.settings);
  switch (plan.mode()) {
    case Mode::bounds:
    case Mode::bounds_lower:
      likelihood_bounds(st, plan);
      break;
    case Mode::plot:
      likelihood_plot(st, plan);
      break;
    case Mode::interval:
      interval_estimate(st, plan);
      break;
    case Mode::point:
      // The estimate and its row, finished by a checkpoint that says the row is written, so
      // that a run killed before its cleanup does not write the row again when resumed.
      point_estimate(st);
      break;
  }
}

// The file a path names once its symbolic links are followed as far as they lead: for a
// link to a file not yet made, the name the file will be made under.
std::string link_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

// A results file (or its table) that cannot take the row is found out before the
// estimation, not after it: the same stop as when the row is written.
void check_writable(const Settings& s, const std::string& path) {
  WriteOutcome w = write_text_checked(path, OpenMode::existing_append, "");
  std::string named = path;
  if (w.status == WriteOutcome::Status::not_opened && w.error == ENOENT) {
    // Not there yet: it must be possible to create it (and it is not left behind). A
    // symbolic link to a file not yet made is made through: its target is tried.
    const std::string target = link_target(path);
    if (target != path) named += " (a symbolic link to " + target + ")";
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    w = fd >= 0 ? WriteOutcome{} : WriteOutcome{WriteOutcome::Status::not_opened, errno};
    if (fd >= 0) {
      ::close(fd);
      ::unlink(target.c_str());
    }
  }
  if (!w) fatal_stop_logged(s.logfile, results_write_error(named, w));
}

void check_results_writable(const Settings& s, const SampleData& data) {
  const std::string path = file_name(s.resultfile);
  check_writable(s, path);
  check_writable(s, csv_path(path));
  const std::string columns = csv_header_problem(csv_path(path), column_names(s, data));
  if (!columns.empty()) fatal_stop_logged(s.logfile, columns);
}

// --runs counts the replications of a bootstrap series; a run without one makes one
// estimate, and the user who asked for several is told.
void tell_runs_unused(const Settings& s, Progress& progress, const CommandLine& cl) {
  if (!cl.runs_given || s.bootstrap) return;
  warning_logged(progress, s.logfile,
                 "WARNING: --runs " + std::to_string(cl.runs) +
                     " counts the replications of a bootstrap series, and bootstrap is F in "
                     "this run's settings: one estimate is made");
}

bool checkpoint_here() {
  std::error_code ec;
  return std::filesystem::exists("check.dat", ec);
}

void banner(Execution& exec, const Rng& rng) {
  std::error_code ec;
  exec.progress.banner(std::filesystem::current_path(ec).string(), exec.kernels, exec.threads,
                       rng.seed(), rng.seed_from_clock());
}

// The first run of the execution is loaded. A fresh one begins the series (one run, or the
// --runs of a bootstrap) and the results' lengths a fresh start would find again; a resumed
// one has them from its checkpoint, states the seed of its first execution and goes on with
// its series, whose total --runs may change (never below the run it resumes).
void begin_execution(RunState& st, const CommandLine& cl, bool resumed, const std::string& note) {
  const int runs = std::min(cl.runs, kMaxRuns);
  if (!resumed) {
    st.series.run = 1;
    st.series.runs = st.settings.bootstrap ? runs : 1;
    st.output.results_mark = results_lengths(file_name(st.settings.resultfile));
    st.series.table_start = std::max<std::int64_t>(st.output.results_mark->table, 0);
    return;
  }
  banner(st.exec, st.rng);
  if (!note.empty()) st.exec.progress.line(note);
  if (cl.seed && *cl.seed != st.rng.seed())
    st.exec.progress.line("Note: --seed " + std::to_string(*cl.seed) +
                          " is not used: the interrupted run goes on with its own seed " +
                          std::to_string(st.rng.seed()));
  // A user who edited parm.dat since must see that it is not what this run does.
  st.exec.progress.line("Resuming the interrupted run in check.dat (started " +
                        local_date_time(st.origin.run_started) + "; data " + st.origin.datafile +
                        ", log " + file_name(st.settings.logfile) + ", results " +
                        file_name(st.settings.resultfile) + "); parm.dat is not read");
  if (st.settings.bootstrap && cl.runs_given) st.series.runs = std::max(st.series.run, runs);
}

// The runs of the execution: one, or the replications of a bootstrap series, numbered on
// from a resumed one. Everything a run prints comes before its cleanup, whose last act is
// to remove check.dat: a kill at any instant leaves a checkpoint to resume or nothing to do.
void run_series(RunState& st, const CommandLine& cl, RunLock& lock, bool resuming) {
  const double started = st.exec.progress.seconds();
  int made = 0;  // runs made by this execution
  for (bool first = true;; first = false) {
    stop_if_interrupted();
    load_data(st, first);
    if (first) begin_execution(st, cl, resuming, lock.taken_over());
    if (first) tell_runs_unused(st.settings, st.exec.progress, cl);
    check_analysis_options(st.settings, st.mode, st.extras);
    check_results_writable(st.settings, st.data);
    analyse(st);
    ++made;
    const bool last = !st.settings.bootstrap || st.series.run >= st.series.runs;
    if (st.settings.bootstrap) {
      st.exec.progress.replication(st.series.run, st.series.runs,
                                   (st.exec.progress.seconds() - started) / made);
      if (last) print_summary(bootstrap_summary(st.settings, st.data, st.series, st.rng.seed()));
    }
    cleanup(st, last ? &lock : nullptr, /*keep_checkpoint=*/!last);
    if (last) return;
    ++st.series.run;
  }
}

// A run that stops (an error, an interruption) with no checkpoint in the directory starts
// afresh when run again and writes its rows again: the rows this execution wrote go now.
void undo_unprotected_rows(const OutputBook& output, const Rng& rng) {
  if (output.results_mark && !checkpoint_here())
    (void)cut_results_back(*output.results_mark, rng.seed());
}

// The orderly stop asked for by a signal: the checkpoint stays (the work since its save is
// redone when resumed), the log and standard error say how to go on.
int interrupted(const Settings& settings, const OutputBook& output, const Rng& rng,
                Progress& progress, const Interrupted& e) {
  undo_unprotected_rows(output, rng);
  const std::string how = checkpoint_here()
                              ? "interrupted: run norv again (or norv --resume) to continue"
                              : "interrupted before the first checkpoint: nothing to resume; "
                                "norv starts anew when run again";
  const std::string log = file_name(settings.logfile);
  if (!log.empty())
    (void)write_records(log, OpenMode::existing_append,
                        {Record().text("Interrupted (" + e.signal_name() + "): " + how)});
  progress.line(how);
  return 128 + e.signal_number();
}

}  // namespace

int run_program(RunState& st, const CommandLine& cl) {
  install_interrupt_handlers();
  // Before any file is written: no second copy may run in this directory.
  RunLock lock = RunLock::acquire();
  const bool checkpoint = checkpoint_here();
  if (cl.resume && !checkpoint)
    fatal_stop("Error: --resume: there is no interrupted run (check.dat) in this directory");
  if (cl.fresh && checkpoint) {
    st.exec.progress.line(
        "Removing the interrupted run's checkpoint check.dat (--fresh); "
        "starting anew from parm.dat");
    std::error_code ec;
    for (const char* f : {"check.dat.tmp", "check.dat"}) std::filesystem::remove(f, ec);
  }
  const bool resuming = checkpoint_here();
  // Taken once: every run of a bootstrap series logs the execution's start.
  st.origin.starttime = time_of_day_text();
  // Seeded once: the runs of a bootstrap series continue one random stream. Without a seed
  // the clock's second is the seed, so that the banner can say how to repeat the run; a
  // resumed run goes on with the stream (and the seed) of its first execution.
  const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
  st.rng.seed_with(cl.seed.value_or(now), !cl.seed.has_value());
  setseed(st.rng);
  st.exec.threads = cl.threads.value_or(default_thread_count());
  st.extras.options = cl.analysis;
  if (!resuming) {
    banner(st.exec, st.rng);
    if (!lock.taken_over().empty()) st.exec.progress.line(lock.taken_over());
  }
  try {
    run_series(st, cl, lock, resuming);
  } catch (const Interrupted& e) {
    lock.release();
    return interrupted(st.settings, st.output, st.rng, st.exec.progress, e);
  } catch (...) {
    undo_unprotected_rows(st.output, st.rng);
    lock.release();
    throw;
  }
  return 0;
}

}  // namespace norv
