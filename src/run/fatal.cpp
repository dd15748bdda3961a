#include "run/fatal.h"

#include "run/freeformat.h"
#include "run/state.h"

namespace norv {

void fatal_stop_logged(const std::string& logfile, const std::string& message) {
  // The name may come as the 12-character blank-padded field; a log that cannot be opened
  // just misses the record, the stop itself always happens.
  write_records(file_name(logfile), OpenMode::existing_append, {Record().text(message)});
  fatal_stop(message);
}

}  // namespace norv
