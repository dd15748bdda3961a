#pragma once
// norv's command line. With no option the program does what it always did: it works in the
// current directory, seeds its random stream from the clock and resumes a checkpoint it
// finds there.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/analysis_options.h"

namespace norv {

struct CommandLine {
  bool help = false;
  bool version = false;
  std::string directory;              // -C DIR: work there
  std::optional<std::uint64_t> seed;  // --seed N, or the environment's NORV_SEED
  std::optional<int> threads;         // --threads N, or NORV_THREADS
  bool fresh = false;                 // --fresh: remove a checkpoint and start anew
  bool resume = false;                // --resume: only resume a checkpoint
  int runs = 1000;                    // --runs N: a bootstrap series of N runs
  bool runs_given = false;            // --runs was given (it does nothing without bootstrap)
  // --literal, --lr-test gamma, --simulation-error [K]
  AnalysisOptions analysis;
};

// A command line that cannot be run: the message, for the usage text and exit status 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& m) : std::runtime_error(m) {}
};

// The options after the program's name; env is the environment's NORV_SEED and
// NORV_THREADS (empty when unset). Touches no file.
CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& env_seed,
                               const std::string& env_threads);

std::string usage_text();
std::string version_text();

}  // namespace norv
