#pragma once
// The names of a run's files as parm.dat gives them: every file the run writes (the log,
// the results file and its table, the draws and the bootstrap sample when they are written)
// must be none of the run's other files, or it would write over parm.dat, the data or the
// checkpoint, or append its rows into the log.
#include <string>

#include "run/parmfile.h"

namespace norv {

// "" when the names are apart; else the message of the stop, naming the parm.dat record,
// the name and the file it would be.
std::string file_name_clash(const Settings& s, const LoadSettings& files);

}  // namespace norv
