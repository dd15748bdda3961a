#pragma once
// A run as its files hold it: the settings and the analysis' state, the data, the draws,
// the best point so far and the optimiser state restored from check.dat. The program
// keeps one; the files' readers and writers fill and save it, the modes hand its parts to
// the estimation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "estimation/dfpmin.h"
#include "estimation/inference.h"
#include "estimation/simann.h"
#include "numerics/rng.h"
#include "run/progress.h"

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
  std::string se_note;  // why there are none, when there are none
  Covariances covariance;  // on the data's scale, over the layout's parameters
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

  // Set while a resumed run has not yet handed its restored optimiser state over: the
  // estimation then skips its starting values. A checkpoint saved between two estimations
  // of a mode holds no optimiser state (DFP iteration 0; annealing temperature negated).
  bool resume_from_checkpoint = false;
  long restored_evaluations = 0;  // the estimate's evaluations before the checkpoint
  std::optional<DfpState> restored_dfp;
  std::optional<SaState> restored_sa;

  std::string starttime = std::string(80, ' ');  // hhmmss.sss in the first 10 characters

  // What the run was started from, kept with its checkpoint: the calendar time of the fresh
  // start (seconds since 1970) and the name of the data file.
  std::int64_t run_started = 0;
  std::string datafile;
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

// A 12-character file-name field without its trailing blanks, for opening the file.
std::string file_name(const std::string& field);
// Cuts or blank-pads a text to exactly n characters.
std::string pad_text(const std::string& text, std::size_t n);

}  // namespace norv
