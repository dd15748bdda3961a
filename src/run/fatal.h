#pragma once
// Fatal stops. Any routine may end the program with a message; the message reaches
// standard error as "STOP: <message>" (written by main), files are closed by their
// owners' destructors on the way out, and checkpoint files are left in place.
#include <stdexcept>
#include <string>

namespace norv {

class FatalStop : public std::runtime_error {
 public:
  explicit FatalStop(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void fatal_stop(const std::string& message) {
  throw FatalStop(message);
}

// Writes the message as one record to the (existing) log file, then stops with it.
[[noreturn]] void fatal_stop_logged(const std::string& logfile, const std::string& message);

}  // namespace norv
