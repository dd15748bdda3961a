#pragma once
// The inputs of a run on tiny generated data: parm.dat, a data file drawn from the model
// and a file of draws, all the same from run to run.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/parm_file.h"
#include "support/test_random.h"

namespace norv_test {

namespace fs = std::filesystem;

struct TinyRun {
  // By default 30 observations of one variable in groups of three, one DFP search with the
  // hybrid under the low-activity rule, five draws loaded from draws.dat, the results in
  // results.out.
  TinyRun();

  // The data generator reads maxgroupsize, nvar, nobs and nsim from here, which must
  // then be whole numbers (maxgroupsize at least 2); the draws are written when load_draws
  // is "T".
  Parm parm;
  // Standard deviation of a shock shared by a group: the larger, the more alike the
  // choices within a group.
  double common_sd = 1.0;
  std::uint64_t seed = 11;
  // Whether a record holds the number of friends after their share (the data file of a run
  // whose parm.dat has maxgroupsize 0).
  bool friends_column = false;
};

// nobs observations with maxgroupsize - 1 friends each: member j of a group chooses 1 when
// 0.3 + 0.8 x_j + c + e_j > 0 (x_j, e_j standard normal, c the group's shock). A record
// holds the own choice, the friends' share of ones (then, with friends_column, the number
// of friends) and the own x (plus further standard normal variables when nvar > 1).
std::string data_text(const TinyRun& run);

// nsim records of maxgroupsize uniform draws.
std::string draws_text(const TinyRun& run);

// Writes parm.dat, the data file and, when parm.dat loads them, the draws into dir, under
// the (plain) file names parm.dat gives.
void write_inputs(const fs::path& dir, const TinyRun& run);

}  // namespace norv_test
