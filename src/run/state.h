#pragma once
// The run's shared state: the settings record, the annealing tuning values, the data,
// the draws, the best point and the restored optimiser state. One object of this type
// is created by the program and passed by reference; a test builds its own.
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/rng.h"

namespace norv {

// The settings record; the field order is that of record 1 of check.dat.
struct NorvGlobal {
  int nobs = 0;
  int nvar = 0;
  int maxgroupsize = 0;
  int nsim = 0;
  int nrestarts = 0;
  int numagg = 0;
  int fixedeffects = 0;
  int istart = 1;
  int istep = 1;
  bool correct_underreporting = false;
  bool bootstrap = false;
  bool fix_gamma = false;
  double fixed_rho = 0.0;
  double fixed_gamma = 0.0;
  double dfpstop = -1e50;
  double gammahat = 0.0;
  double gamma_lo = 0.0;
  double gamma_hi = 0.0;
  std::string logfile = std::string(12, ' ');     // exactly 12 characters, blank-padded
  std::string resultfile = std::string(12, ' ');  // exactly 12 characters, blank-padded
  char equilibrium_type = 'L';
  char search_method = 'D';
  char rho_type = 'X';
  char simulator_type = 'G';
};

// The analyses of a run, first match wins: the likelihood-bounds search (equilibrium_type B
// or M), the likelihood plot (P), the interval estimation (rho_type I), else one estimate.
inline constexpr int kBoundsBisections = 5;
inline constexpr double kPlotGammaMax = 4.0;
inline constexpr int kPlotPoints = 10;
inline constexpr double kIntervalRhoMax = 0.9;
inline constexpr int kIntervalEstimates = 12;

// The istep of the run's analysis once it is finished (its last step plus one): a run
// goes through istep 1 to this value, and a checkpoint holding it has nothing left to do.
int finished_step(const NorvGlobal& g);

// Simulated-annealing tuning values (parmsa.dat).
struct SaGlobal {
  int ns = 10;
  int nt = 10;
  double t = 2.0;
  double rt = 0.5;
  double eps = 0.01;
};

struct RunState {
  NorvGlobal g;
  SaGlobal sa;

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

  bool resume_from_checkpoint = false;
  int dfp_itstart = 0;
  std::vector<double> dfp_p;
  double dfp_fp = 0.0;
  std::vector<double> dfp_g;
  std::vector<double> dfp_hessin;  // npar x npar, column by column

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

  double& xat(int i, int k) { return x[static_cast<std::size_t>(k - 1) * g.nobs + (i - 1)]; }
  double xat(int i, int k) const { return x[static_cast<std::size_t>(k - 1) * g.nobs + (i - 1)]; }
  double uat(int k, int j) const {
    return u[static_cast<std::size_t>(j - 1) * g.maxgroupsize + (k - 1)];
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
