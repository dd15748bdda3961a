#pragma once
// A run as its files hold it: the settings and the analysis' state, the data, the draws,
// the best point so far and the optimiser state restored from check.dat. The program
// keeps one; the files' readers and writers fill and save it, the modes hand its parts to
// the estimation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis_options.h"
#include "core/settings.h"
#include "estimation/dfpmin.h"
#include "estimation/inference.h"
#include "estimation/limits.h"
#include "estimation/polish.h"
#include "estimation/simann.h"
#include "numerics/rng.h"
#include "run/progress.h"
#include "run/results_file.h"

namespace norv {

// What the last estimate's search and statistics came to, for the summary and the table.
struct EstimateReport {
  std::string reason;  // how the search ended, in words
  bool converged = false;
  long evaluations = 0;  // of the likelihood by the optimisers
  double seconds = 0.0;
  std::optional<double> gradient_norm;   // at the estimate
  std::optional<double> predicted_gain;  // in log-likelihood units
  // Standard errors on the data's scale, per element of bstar; none where not available.
  std::vector<std::optional<double>> se, se_robust;
  std::string se_note;     // why there are none, when there are none
  Covariances covariance;  // on the data's scale, over the layout's parameters
  // Per element of the layout: where the estimate stands against its limits.
  std::vector<LimitNote> limits;

  // The Newton steps after the searches, when they ran.
  struct Polish {
    PolishStatus status = PolishStatus::not_needed;
    int steps = 0;
    double searches_loglik = 0.0;    // where the searches left the estimate
    ConvergenceFigures at_searches;  // and the figures there
  };
  std::optional<Polish> polish;

  // What the draws' noise needs of the estimate, on the optimiser's scale: the point of the
  // Hessian (the elements at a limit on it, and held) and (-H)^-1 over the free elements.
  HeldCoordinates optimiser_point;
  std::vector<double> optimiser_inverse_hessian;
  // The draws' own noise (--simulation-error): per element of bstar, on the data's scale.
  std::vector<std::optional<double>> se_draws, se_total;
  int draw_sets = 0;

  // The likelihood-ratio test of gamma at its limit (--lr-test gamma).
  struct LikelihoodRatio {
    double loglik_restricted = 0.0;         // the maximum with gamma held at 0.001
    double statistic = 0.0;                 // 2 (loglik - loglik_restricted)
    double p_value = 1.0;                   // from 1/2 chi2(0) + 1/2 chi2(1)
    std::optional<double> restricted_gain;  // the restricted estimate's predicted gain
  };
  std::optional<LikelihoodRatio> lr;
};

// A polish under way, as its checkpoints keep it (its point is bstar, its value -fstar).
struct PolishProgress {
  int step = 2;                  // the step that starts at bstar
  double searches_loglik = 0.0;  // where the searches left the estimate
  ConvergenceFigures at_searches;
  std::string reason;  // how the searches ended
  bool converged = false;
};

// The likelihood-ratio test's estimate with gamma held at its limit, which runs before the
// estimate itself: under way (the estimate's own fields of the mode and its random stream
// wait here, to be taken back afterwards), or done.
struct LrTestProgress {
  bool done = false;
  double loglik = 0.0;                   // the restricted maximum, when done
  std::optional<double> predicted_gain;  // the restricted estimate's, when done
  bool fix_gamma = false;
  double fixed_gamma = 0.0;
  double temperature = 0.0;
  Rng::Snapshot stream;
};

// What a checkpoint holds of the estimation it was saved in, decided as check.dat is read
// (the file keeps it in record 3 and the trailer, see checkpoint.cpp).
enum class Resume {
  inside_search,  // in a DFP search (at an iteration's start) or an annealing (after a stage)
  inside_polish,  // in the Newton steps after the searches: from bstar, with st.polish
  between_steps,  // between two estimations of the analysis; at its finished step, its last
                  // row is written and nothing is left to do
};

// The hand-over of a checkpoint to the first estimation of the resumed run.
struct ResumePoint {
  Resume kind = Resume::inside_search;
  std::optional<DfpState> dfp;  // inside a DFP search: its state
  std::optional<SaState> sa;    // inside an annealing: its state (whole when the file has it)
  // The annealing's temperature to go on from: the next estimation's between steps, the
  // stage's or the polish's otherwise.
  std::optional<double> temperature;
  // The estimate so far: its evaluations, and how the search that found bstar ended.
  long evaluations = 0;
  bool converged = false;
  std::string reason;
};

// The observations of a run, nobs rows, as loaded (check.dat's record 2 keeps them): x is
// nobs x nvar stored column by column, x[(k-1)*nobs + (i-1)].
struct SampleData {
  std::vector<double> x;
  std::vector<double> y;       // own choice, 0 or 1
  std::vector<double> ygroup;  // the friends' average choice
  std::vector<int> nfriends;
  std::vector<int> yint;   // y as a whole number
  std::vector<int> ygint;  // friends choosing 1
  // The underreporting correction's rates, per observation (zeros until it sets them).
  std::vector<double> reporting_rate;
  // The explanatory variables' names from the data file's header line, if it has one.
  std::vector<std::string> variable_names;
};

// The best point so far and what is known of it (the system's bstar and fstar).
struct BestPoint {
  std::vector<double> bstar;  // the parameter vector, npar elements (see ParamLayout)
  double fstar = 1e50;        // the objective (minus the log-likelihood) at bstar
  EstimateReport report;      // of the estimate in bstar
};

// What the command line asks of the analysis beyond parm.dat, with the progress of the
// extra work it asks, kept with the checkpoints (a resumed run's are its checkpoint's).
struct AnalysisExtras {
  AnalysisOptions options;
  // The polish of the estimate under way; a resumed run finds its restored one here.
  std::optional<PolishProgress> polish;
  // The likelihood-ratio test's restricted estimate, under way or done.
  std::optional<LrTestProgress> lr_test;
};

// What a run was started from, kept with its checkpoint.
struct RunOrigin {
  // The time of day the execution started, hhmmss.sss in the first 10 characters (every
  // run of a bootstrap series logs it).
  std::string starttime = std::string(80, ' ');
  std::int64_t run_started = 0;  // the calendar time of the fresh start (seconds since 1970)
  std::string datafile;          // the name of the data file
};

// Which run of how many this is: one, or a replication of a bootstrap series.
struct Series {
  int run = 1;
  int runs = 1;
  // Where the series' rows begin in the table (bytes), for its summary.
  std::int64_t table_start = 0;
};

// The bookkeeping of the run's files.
struct OutputBook {
  // The lengths of the results file and its table that a resumed execution would start
  // from: those recorded by the check.dat in the directory, or, while there is none, those at
  // the start of the execution (a fresh start again writes every row this one has written).
  // None before they are known.
  std::optional<ResultsLengths> results_mark;
  // A checkpoint save failed and the user was told; cleared by the next save that works.
  bool checkpoint_warned = false;
};

// The execution around the runs: progress on standard error, the likelihood's threads.
struct Execution {
  Progress progress;
  int threads = 1;
  std::string kernels = "4-lane kernels";  // the normal functions' form, as the banner says it
};

// A run: the records it holds. The program keeps one; the loading and the checkpoint fill
// and save it whole, every other function is given the records it reads.
struct RunState {
  Settings settings;       // what parm.dat asked for
  AnnealingTuning tuning;  // parmsa.dat
  ModeState mode;          // what the analysis is doing
  SampleData data;
  // The draws, maxgroupsize x nsim column by column: u[(j-1)*maxgroupsize + (k-1)] = u(k, j).
  std::vector<double> u;
  BestPoint best;
  // Set by a resumed run until its first estimation takes it over.
  std::optional<ResumePoint> resume;
  AnalysisExtras extras;
  RunOrigin origin;
  Series series;
  OutputBook output;
  Rng rng;  // the process-wide uniform stream
  Execution exec;

  // Releases the run's arrays (end of a run).
  void release_arrays();
};

}  // namespace norv
