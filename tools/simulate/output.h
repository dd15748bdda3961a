#pragma once
// The files norv-simulate writes: the data file, parm.dat and the optional file of draws.
// All are free-format text records ending in CR LF, as the estimation program reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "dgp.h"

namespace norv::sim {

// The settings written into parm.dat besides those that follow from the data.
struct ParmSettings {
  int nsim = 100;
  int searches = 3;  // DFP searches; below 1 selects simulated annealing
  char simulator = 'G';
  char rule = 'L';
  bool underreporting = false;
  bool bootstrap = false;
  bool load_draws = false;
  char rho_type = 'X';
  double fixed_rho = 0.0;
  bool fix_gamma = false;
  double fixed_gamma = 0.0;
  std::string datafile = "data.dat";
  std::string logfile = "norv.log";
  std::string resultfile = "results.dat";
  std::string ufile = "draws.dat";
  std::string bootfile = "boot.dat";
  int fixedeffects = 0;
};

// Shortest decimal text that reads back as exactly x.
std::string real_text(double x);

// One record per observation: own choice, friends' share choosing 1, the number of
// friends (only when with_friends), then the explanatory variables.
std::string data_file_text(const std::vector<Observation>& data, bool with_friends);

// parmsa.dat for an annealing, each record labelled. It starts hot (t = 20): the hybrid's
// likelihood has a ridge whose dips are 5 to 25 log-likelihood units deep on a few thousand
// observations, and an annealing started at t = 1 or 2 settles on a lower maximum of it;
// halved per temperature (rt 0.5), t comes down to a few hundredths in ten stages.
std::string parmsa_file_text();

// The 44 records of parm.dat; maxgroupsize 0 means the data file has a friends column.
std::string parm_file_text(const Model& m, const ParmSettings& s, int maxgroupsize,
                           const std::string& first_label);

// nsim records of maxgroupsize uniforms in (0, 1), from their own stream of the seed.
std::string draws_file_text(int nsim, int maxgroupsize, std::uint64_t seed);

// Writes text to path in binary mode (so CR LF stays CR LF); false when it cannot.
bool write_file(const std::string& path, const std::string& text);

}  // namespace norv::sim
