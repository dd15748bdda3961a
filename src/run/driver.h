#pragma once
#include "run/state.h"

namespace norv {

char uppercase(char c);
// Ends a run: deletes the checkpoint files, writes the timing lines, releases the arrays.
void cleanup(RunState& st);
// The whole program: start-up, the run loop, the dispatch. Returns the exit status.
int run_program(RunState& st);

}  // namespace norv
