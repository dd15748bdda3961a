#pragma once
// The program's top: start-up, the run loop and the dispatch of each run's analysis.
#include "run/state.h"

namespace norv {

// The whole program. Returns the exit status.
int run_program(RunState& st);

}  // namespace norv
