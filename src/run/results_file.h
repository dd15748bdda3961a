#pragma once
// The results file and its table, written exactly once across kills, full disks and resumes.
//
// Every checkpoint records the lengths of the results file and of its table at the moment
// it is saved (ResultsLengths), and a resumed run first cuts both back to them: whatever a
// run appended after its last checkpoint (a row whole or in part, the rows of a step it
// redoes) is removed before it is written again, so the files hold each row once at every
// instant. A checkpoint that cannot be saved leaves the previous one, with the earlier
// lengths, and the resumed run redoes (and cuts back) more. Rows are synced to the disk
// before the next checkpoint is saved, so a recorded length is never longer than what a power
// failure leaves of the files.
#include <cstdint>
#include <string>

#include "run/freeformat.h"

namespace norv {

// The lengths of the results file and of its table (bytes; -1 for a file that does not
// exist).
struct ResultsLengths {
  std::string path;  // the results file; the table is csv_path(path)
  std::int64_t results = -1;
  std::int64_t table = -1;
};

ResultsLengths results_lengths(const std::string& path);

// Cuts the results file and its table back to the lengths (removing a file that did not
// exist then). What is cut must be this run's: when the table's rows after its length are
// not all of this seed (another run appends to the same files), nothing is cut; a file found
// shorter than its length (changed by hand since) is left as it is. The returned text says
// what was not as expected ("" when both were).
std::string cut_results_back(const ResultsLengths& to, std::uint64_t seed);

// Appends the text (existing_append or append_or_create) whole or not at all, synced to the
// disk so that a checkpoint saved afterwards never describes a record that a power failure
// could lose.
WriteOutcome append_results(const std::string& path, OpenMode mode, const std::string& text);
// Cuts the file back to size bytes (after an append whose partner could not be written).
void truncate_results(const std::string& path, std::int64_t size);
// "Error: Unable to write results to file <name>: <reason>".
std::string results_write_error(const std::string& path, const WriteOutcome& w);

}  // namespace norv
