#pragma once
// parm.dat and parmsa.dat: reading, checks, the log's creation, banner and echo.
#include <string>

#include "core/settings.h"
#include "run/progress.h"

namespace norv {

// What the loading step keeps besides the settings record.
struct LoadSettings {
  std::string datafile = std::string(12, ' ');  // as written, blank-padded to 12 characters
  std::string ufile = std::string(12, ' ');
  std::string bootfile = std::string(12, ' ');
  bool load_draws = false;
  int parm_maxgroupsize = 0;  // maxgroupsize as read (below 1: friends column in the data)
};

// parm.dat as a fresh run takes it: the settings, the values of the first step, the files.
struct ParmFile {
  Settings settings;
  StepValues first_step;
  LoadSettings files;
};

// Reads and checks parm.dat, creates the log and writes banner, started line (the time of
// day `starttime`) and echo. Warnings go to the log and, once each, through progress.
ParmFile read_parm_file(const std::string& starttime, Progress& progress);

// parmsa.dat (the defaults when absent), its warnings to the log and through progress; read
// only when search_method is S.
AnnealingTuning read_parmsa(const std::string& logfile, Progress& progress);

// The option letters' rule: a to z become A to Z, every other character is unchanged.
char uppercase(char c);

// A warning or note about the input: the message goes through progress (to standard error,
// once per execution: the runs of a bootstrap series read the same files) and as one record
// to the (existing) log, whose every run has it, and the run goes on. The name may be the
// 12-character field.
void warning_logged(Progress& progress, const std::string& logfile, const std::string& message);

}  // namespace norv
