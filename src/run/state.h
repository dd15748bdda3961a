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

struct RunState {
  Settings settings;       // what parm.dat asked for
  AnnealingTuning tuning;  // parmsa.dat
  ModeState mode;          // what the analysis is doing

  // Data, nobs rows; x is nobs x nvar stored column by column: x[(k-1)*nobs + (i-1)].
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> ygroup;
  std::vector<int> nfriends;
  std::vector<int> yint;
  std::vector<int> ygint;
  std::vector<double> reporting_rate;

  // Draws, maxgroupsize x nsim column by column: u[(j-1)*maxgroupsize + (k-1)] = u(k, j).
  std::vector<double> u;

  std::vector<double> bstar;  // npar elements
  double fstar = 1e50;
  EstimateReport report;  // of the estimate in bstar

  // The explanatory variables' names from the data file's header line, if it has one.
  std::vector<std::string> variable_names;

  // Set by a resumed run until its first estimation takes it over.
  std::optional<ResumePoint> resume;

  // The command line's analysis options (a resumed run's are its checkpoint's).
  AnalysisOptions options;
  // The polish of the estimate under way, kept with its checkpoints; a resumed run finds
  // its restored one here.
  std::optional<PolishProgress> polish;
  // The likelihood-ratio test's restricted estimate, under way or done.
  std::optional<LrTestProgress> lr_test;

  std::string starttime = std::string(80, ' ');  // hhmmss.sss in the first 10 characters

  // What the run was started from, kept with its checkpoint: the calendar time of the fresh
  // start (seconds since 1970) and the name of the data file.
  std::int64_t run_started = 0;
  std::string datafile;
  // The lengths of the results file and its table that a resumed execution would start
  // from: those recorded by the check.dat in the directory, or, while there is none, those at
  // the start of the execution (a fresh start again writes every row this one has written).
  ResultsLengths results_mark;
  bool results_mark_set = false;
  // A bootstrap series: where its rows begin in the table (bytes), for its summary.
  std::int64_t series_table_start = 0;
  // A checkpoint save failed and the user was told; cleared by the next save that works.
  bool checkpoint_warned = false;
  // This execution has saved a checkpoint.
  bool saved_checkpoint = false;

  Rng rng;  // the process-wide uniform stream

  // The execution around the run: progress on standard error, the likelihood's threads,
  // which run of how many this is (a bootstrap series).
  Progress progress;
  int threads = 1;
  std::string kernels = "4-lane kernels";  // the normal functions' form, as the banner says it
  int run = 1;
  int runs = 1;

  double& xat(int i, int k) { return x[static_cast<std::size_t>(k - 1) * settings.nobs + (i - 1)]; }
  double xat(int i, int k) const {
    return x[static_cast<std::size_t>(k - 1) * settings.nobs + (i - 1)];
  }
  double uat(int k, int j) const {
    return u[static_cast<std::size_t>(j - 1) * settings.maxgroupsize + (k - 1)];
  }
  int npar() const { return static_cast<int>(bstar.size()); }

  // Releases the run's arrays (end of a run).
  void release_arrays();
};

}  // namespace norv
