#pragma once
// Fatal stops that are also written to the log (see core/fatal.h for the stop itself).
#include <string>

#include "core/fatal.h"

namespace norv {

// Writes the message as one record to the (existing) log file, then stops with it.
[[noreturn]] void fatal_stop_logged(const std::string& logfile, const std::string& message);

}  // namespace norv
