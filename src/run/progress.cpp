/*
 * Turns progress events into text and writes them to one stream. The event methods build a string
 * and pass it to emit, directly or through line; emit alone writes, choosing between rewriting the
 * terminal line and ending it, and flushes after every event. The flag pending_ carries over from
 * call to call whether an unfinished line is on the screen, so that the next full line starts
 * below it.
 */
#include "run/progress.h"

#include <unistd.h>

#include <cmath>

namespace norv {

std::string clock_duration(double seconds) {
  // The negated comparison also catches NaN, so lround gets a finite number; NaN, negative values
  // and those above 1e9 show as 0:00:00.
  if (!(seconds >= 0.0) || seconds > 1e9) seconds = 0.0;
  // Rounding before the split carries into the minutes: 59.6 becomes 60 and prints 0:01:00, not
  // 0:00:60.
  const long s = std::lround(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

std::string short_real(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

Progress::Progress() : out_(stderr), start_(std::chrono::steady_clock::now()) {
  tty_ = ::isatty(STDERR_FILENO) == 1;
}

void Progress::set_stream(std::FILE* f) {
  out_ = f;
  // The null test comes first because fileno needs an open stream.
  tty_ = f != nullptr && ::isatty(::fileno(f)) == 1;
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::elapsed() const {
  return clock_duration(seconds());
}

void Progress::emit(const std::string& text, bool in_place) {
  if (out_ == nullptr) return;
  if (tty_ && in_place) {
    // The carriage return goes back to the line's start and the escape sequence erases the rest,
    // so a shorter text leaves no tail of a longer one.
    std::fprintf(out_, "\r%s\033[K", text.c_str());
    pending_ = true;
  } else {
    if (pending_) std::fputc('\n', out_);
    pending_ = false;
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

void Progress::banner(const std::string& directory, const std::string& kernels, int threads,
                      std::uint64_t seed, bool from_clock) {
  line("NORV 1.1 in " + directory + ": " + kernels + ", " + std::to_string(threads) +
       (threads == 1 ? " thread" : " threads") + ", seed " + std::to_string(seed) +
       (from_clock ? " (from the clock; give --seed " + std::to_string(seed) + " to repeat)" : ""));
}

void Progress::line(const std::string& text) {
  emit(text, false);
}

void Progress::warning_once(const std::string& text) {
  // Texts are compared whole, so the same warning about another file or value still appears.
  if (told_.insert(text).second) line(text);
}

void Progress::dfp_iteration(int search, int searches, int iteration, double loglik, double step,
                             double gradient_norm) {
  emit("search " + std::to_string(search) + "/" + std::to_string(searches) + "  iteration " +
           std::to_string(iteration) + "  log-likelihood " + short_real(loglik, 8) + "  step " +
           (step >= 0.0 ? short_real(step, 3) : std::string("-")) + "  |g| " +
           short_real(gradient_norm, 3) + "  elapsed " + elapsed(),
       true);
}

void Progress::search_end(int search, int searches, const std::string& reason, int iterations,
                          double loglik) {
  line("search " + std::to_string(search) + "/" + std::to_string(searches) + " ended after " +
       std::to_string(iterations) + (iterations == 1 ? " iteration: " : " iterations: ") + reason +
       ", log-likelihood " + short_real(loglik, 8) + "  elapsed " + elapsed());
}

void Progress::annealing_stage(int stage, int max_stages, double temperature, double best_loglik,
                               double accepted_share) {
  emit("annealing stage " + std::to_string(stage) + " of at most " + std::to_string(max_stages) +
           "  temperature " + short_real(temperature, 3) + "  best log-likelihood " +
           short_real(best_loglik, 8) + "  accepted " +
           std::to_string(static_cast<int>(std::lround(100.0 * accepted_share))) + "%  elapsed " +
           elapsed(),
       true);
}

void Progress::replication(int run, int runs, double mean_seconds) {
  // After run 3 of 10 at a mean of 12 s, 84 s remain, shown as 0:01:24.
  const double left = mean_seconds * (runs - run);
  line("replication " + std::to_string(run) + "/" + std::to_string(runs) + ", mean time " +
       short_real(mean_seconds, 2) + " s, about " + clock_duration(left) + " left");
}

}  // namespace norv
