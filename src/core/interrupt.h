#pragma once
// Stopping on request. SIGINT (Ctrl-C), SIGTERM (a scheduler's cancel or preemption) and
// SIGHUP (the terminal closed) ask the program to stop in order: the handler only notes the
// signal, and the run stops at its next safe point (the next evaluation of the likelihood,
// or between two runs) with its checkpoint kept. The same signal a second time stops the
// program at once, as it would without the handler.
#include <stdexcept>
#include <string>

namespace norv {

// Thrown at a safe point once a stop was asked for.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal_number);
  int signal_number() const { return signal_; }
  // "SIGINT", "SIGTERM", "SIGHUP".
  std::string signal_name() const;

 private:
  int signal_;
};

void install_interrupt_handlers();
// The signal that asked for a stop, 0 when none has.
int interrupt_requested();
// Throws Interrupted when a stop was asked for.
void stop_if_interrupted();

}  // namespace norv
