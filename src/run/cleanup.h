#pragma once
// The end of a run.
#include "run/lock.h"
#include "run/state.h"

namespace norv {

// Ends a run: writes the timing lines, deletes check.dat and releases the arrays; at the end
// of the execution also releases check.lock (before check.dat). keep_checkpoint: a run of a
// bootstrap series that another follows; check.dat (which says the run is finished) stays.
void cleanup(RunState& st, RunLock* end_of_execution = nullptr, bool keep_checkpoint = false);

}  // namespace norv
