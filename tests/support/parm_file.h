#pragma once
// A parm.dat for a test: the file's 44 records, label lines alternating with values.
#include <string>

namespace norv_test {

// Every value is kept as the text written to the file, so that a test can write any text,
// readable or not (".TRUE.", "0,3", "many"); the defaults are a small valid point
// estimate: GHK and one DFP search, the low-activity rule, five observations of two
// variables in groups of up to three, four draws.
struct Parm {
  std::string maxgroupsize = "3";  // 0: the data file holds the number of friends
  std::string nvar = "2";
  std::string nobs = "5";
  std::string numagg = "0";
  std::string nsim = "4";
  std::string nrestarts = "1";  // number of DFP searches; 0: simulated annealing
  std::string simulator = "G";
  std::string equilibrium = "L";
  std::string underreporting = "F";
  std::string bootstrap = "F";
  std::string load_draws = "F";
  std::string rho_type = "X";
  std::string fixed_rho = "0.0";
  std::string fix_gamma = "F";
  std::string fixed_gamma = "0.0";
  std::string datafile = "data.dat";
  std::string logfile = "norv.log";
  std::string resultfile = "results.dat";
  std::string ufile = "u.dat";
  std::string bootfile = "boot.dat";
  std::string fixedeffects = "0";
  int records = 44;  // fewer writes a file cut short after that many records

  // The settings the parameter-file tests start from: each record of the log's echo shows
  // a value other than a default (groups of four, three variables of which one aggregate,
  // 100 observations, 50 draws, two DFP searches, the simulator spelt out, rho 0.5).
  static Parm echo_reference();

  // The file's text, records ended by CR LF.
  std::string text() const;
};

}  // namespace norv_test
