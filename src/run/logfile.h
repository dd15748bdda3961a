#pragma once
// Appending to the run's log. Every writer opens the log, appends one group of records
// and closes it again. A log that cannot be opened (removed by the user) loses the group
// without a word; a log that takes only part of a group (a full disk) stops the run, which
// must not go on writing a log with holes in it. The group is then cut off whole, and
// check.dat stays for the resumed run.
#include <string>
#include <string_view>
#include <vector>

#include "run/freeformat.h"

namespace norv {

// Returns false when the log could not be opened; stops with "Error: Unable to write to
// log file <name>: <reason>" when it could not take the whole group. The name may be given
// as the 12-character field.
bool append_log(const std::string& logfile, const std::vector<Record>& records);
bool append_log_text(const std::string& logfile, std::string_view text);

}  // namespace norv
