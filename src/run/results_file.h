#pragma once
// Results records written exactly once across a kill and a resume.
//
// A step of an analysis writes its record to the results file and then saves the
// checkpoint that makes the next step the resumption point. A run killed between the two
// resumes inside the finished step, redoes it and would append its record a second time.
// So before the record is written, check.row holds the results file's size (and the
// table's beside it, one per line); the step's
// checkpoint is saved; then check.row is removed. A resumed run that finds check.row is
// redoing the interrupted step: it cuts the results file back to that size (removing the
// killed run's copy, whole or partial) before writing its own. A checkpoint saved at a step
// boundary comes after the record, so a check.row found beside one is stale and dropped.
#include <string>
#include <vector>

#include "run/freeformat.h"

namespace norv {

inline constexpr const char* kResultsMarker = "check.row";

// Call before writing a results record to the files at paths (the results file and the
// table beside it), in that order each time.
void begin_results_record(const std::vector<std::string>& paths);
// Appends the text (existing_append or append_or_create) whole or not at all, synced to the
// disk so that a checkpoint saved afterwards never describes a record that a power failure
// could lose.
WriteOutcome append_results(const std::string& path, OpenMode mode, const std::string& text);
// "Error: Unable to write results to file <name>: <reason>".
std::string results_write_error(const std::string& path, const WriteOutcome& w);
// Call after the checkpoint that follows the record has been saved.
void end_results_record();

}  // namespace norv
