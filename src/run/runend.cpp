// The end of a run and the character routine of the option decoding. They live in the
// core library (the run loop itself, in driver.cpp, belongs to the program).
#include <filesystem>
#include <system_error>
#include <vector>

#include "run/driver.h"
#include "run/freeformat.h"
#include "run/results_file.h"
#include "run/state.h"
#include "run/timeutil.h"

namespace norv {

char uppercase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

void cleanup(RunState& st) {
  std::error_code ec;
  for (const char* name : {"check.dat", "check.lock"}) {
    if (std::filesystem::exists(name, ec)) std::filesystem::remove(name, ec);
  }
  // The temporary file of a checkpoint save that a kill interrupted, and the marker of a
  // results record (see results_file.h), if either is left.
  std::filesystem::remove("check.dat.tmp", ec);
  std::filesystem::remove(kResultsMarker, ec);
  const std::string now = time_of_day_text();
  std::vector<Record> lines;
  lines.push_back(Record().text("Time started:   " + clock_text(st.starttime)));
  lines.push_back(Record().text("Time completed: " + clock_text(now)));
  // A log that cannot be reopened only loses the two timing lines.
  write_records(file_name(st.g.logfile), OpenMode::existing_append, lines);
  st.release_arrays();
}

}  // namespace norv
