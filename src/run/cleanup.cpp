#include "run/cleanup.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "run/freeformat.h"
#include "run/logfile.h"
#include "run/state.h"
#include "run/timeutil.h"

namespace norv {

void cleanup(RunState& st, RunLock* end_of_execution, bool keep_checkpoint) {
  // The timing lines come first and check.dat goes last: the run's final checkpoint says
  // that everything is written, so a kill at any instant of this routine leaves either
  // that checkpoint, which a resumed run only cleans up, or nothing left to do.
  const std::string now = time_of_day_text();
  std::vector<Record> lines;
  lines.push_back(Record().text("Time started:   " + clock_text(st.origin.starttime)));
  lines.push_back(Record().text("Time completed: " + clock_text(now)));
  // A log that cannot be reopened only loses the two timing lines.
  append_log(st.settings.logfile, lines);
  // Between the replications of a bootstrap series the finished run's checkpoint stays: it
  // is where a kill before the next one's first save resumes (the series goes on with it).
  if (!keep_checkpoint) {
    if (end_of_execution != nullptr) end_of_execution->release();
    // The temporary file of a checkpoint save that a kill interrupted, if one is left;
    // check.dat is the last file the run changes.
    std::error_code ec;
    std::filesystem::remove("check.dat.tmp", ec);
    std::filesystem::remove("check.dat", ec);
  }
  st.release_arrays();
}

}  // namespace norv
