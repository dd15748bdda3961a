/*
 * Appends to an existing log, joining records into one text so that a group is written whole or
 * not at all.
 */
#include "run/logfile.h"

#include "run/fatal.h"
#include "run/state.h"

namespace norv {

bool append_log_text(const std::string& logfile, std::string_view text) {
  const std::string name = file_name(logfile);
  const WriteOutcome w = write_text_checked(name, OpenMode::existing_append, text);
  // A log that cannot be opened does not stop the run here: the caller gets false.
  if (w.status == WriteOutcome::Status::failed)
    fatal_stop("Error: Unable to write to log file " + name + ": " + w.reason());
  return static_cast<bool>(w);
}

bool append_log(const std::string& logfile, const std::vector<Record>& records) {
  return append_log_text(logfile, records_text(records));
}

}  // namespace norv
