#include "core/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace norv {

namespace {

volatile std::sig_atomic_t g_signal = 0;

const char* name_of(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// Only what is safe in a handler: note the signal, say so with one write.
extern "C" void on_stop_signal(int sig) {
  if (g_signal == 0) g_signal = sig;
  const char* text =
      "\nnorv: stopping at the next safe point (the same signal again stops at once)\n";
  (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

}  // namespace

Interrupted::Interrupted(int signal_number)
    : std::runtime_error(std::string("interrupted by ") + name_of(signal_number)),
      signal_(signal_number) {}

std::string Interrupted::signal_name() const {
  return name_of(signal_);
}

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls go on; a second signal finds the default action again.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the program was started to ignore (nohup, a background job) stays ignored.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

int interrupt_requested() {
  return g_signal;
}

void stop_if_interrupted() {
  if (g_signal != 0) throw Interrupted(g_signal);
}

}  // namespace norv
