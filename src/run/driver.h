#pragma once
#include "run/lock.h"
#include "run/state.h"

namespace norv {

char uppercase(char c);
// Ends a run: writes the timing lines, deletes check.dat and releases the arrays; at the end
// of the execution also releases check.lock (before check.dat).
void cleanup(RunState& st, RunLock* end_of_execution = nullptr);
// The whole program: start-up, the run loop, the dispatch. Returns the exit status.
int run_program(RunState& st);

}  // namespace norv
