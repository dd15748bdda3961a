#pragma once
// Fatal stops. Any routine may end the program with a message; the message reaches
// standard error as "STOP: <message>" (written by main) with exit status 1, files are
// closed by their owners' destructors on the way out, and checkpoint files are left in
// place.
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

}  // namespace norv
