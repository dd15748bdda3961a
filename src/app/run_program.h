#pragma once
// The program's top: start-up, the run loop and the dispatch of each run's analysis.
#include "app/command_line.h"
#include "run/state.h"

namespace norv {

// The whole program as the command line asks. Returns the exit status.
int run_program(RunState& st, const CommandLine& cl);

}  // namespace norv
