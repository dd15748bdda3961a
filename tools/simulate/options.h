#pragma once
// Command line of norv-simulate.
#include <stdexcept>
#include <string>
#include <vector>

#include "dgp.h"
#include "output.h"

namespace norv::sim {

// A bad command line; main reports it and exits with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  Model model;
  ParmSettings parm;
  std::string out_dir = ".";
  bool write_draws = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments (without the program name). Throws UsageError.
Options parse_options(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

}  // namespace norv::sim
