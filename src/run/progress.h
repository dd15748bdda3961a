#pragma once
// Progress on standard error: one line per event (never per evaluation). On a terminal the
// line of a search's iterations or an annealing's stages is rewritten in place; in a file
// or a pipe (a batch job) every event is a line of its own. Standard output is left to the
// summaries.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

namespace norv {

class Progress {
 public:
  Progress();
  // Where the lines go (standard error by default); a null stream silences them.
  void set_stream(std::FILE* f);

  void banner(const std::string& directory, const std::string& kernels, int threads,
              std::uint64_t seed, bool from_clock);
  // A line of its own.
  void line(const std::string& text);
  // A warning the log also has, given to standard error once per execution.
  void warning_once(const std::string& text);

  void dfp_iteration(int search, int searches, int iteration, double loglik, double step,
                     double gradient_norm);
  void search_end(int search, int searches, const std::string& reason, int iterations,
                  double loglik);
  void annealing_stage(int stage, int max_stages, double temperature, double best_loglik,
                       double accepted_share);
  void replication(int run, int runs, double mean_seconds);

  // Time since the program started, h:mm:ss.
  std::string elapsed() const;
  double seconds() const;

 private:
  void emit(const std::string& text, bool in_place);

  std::FILE* out_;
  bool tty_ = false;
  bool pending_ = false;  // an in-place line is on the screen
  std::chrono::steady_clock::time_point start_;
  std::set<std::string> told_;
};

// h:mm:ss of a number of seconds.
std::string clock_duration(double seconds);
// A real with a few significant digits, as progress shows it.
std::string short_real(double v, int digits = 6);

}  // namespace norv
