#pragma once
// parm.dat and parmsa.dat: reading, checks, the log's creation, banner and echo.
#include <string>

#include "run/state.h"

namespace norv {

// What the loading step keeps besides the settings record.
struct LoadSettings {
  std::string datafile = std::string(12, ' ');  // as written, blank-padded to 12 characters
  std::string ufile = std::string(12, ' ');
  std::string bootfile = std::string(12, ' ');
  bool load_draws = false;
  int parm_maxgroupsize = 0;  // maxgroupsize as read (below 1: friends column in the data)
};

// Reads and checks parm.dat, creates the log and writes banner, started line and echo.
// Fills st.settings and returns the rest.
LoadSettings read_parm_file(RunState& st);

// Fills st.tuning from parmsa.dat (defaults when absent); call only when search_method is S.
void read_parmsa(RunState& st);

// The option letters' rule: a to z become A to Z, every other character is unchanged.
char uppercase(char c);

// A warning or note about the input: the message goes to standard error and as one record
// to the (existing) log, and the run goes on. The name may be the 12-character field.
void warning_logged(const std::string& logfile, const std::string& message);

}  // namespace norv
