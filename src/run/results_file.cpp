#include "run/results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "run/results_csv.h"

namespace norv {

namespace {

std::int64_t length_of(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return -1;
  return static_cast<std::int64_t>(sb.st_size);
}

// One file back to its recorded length; "" when done, or the problem.
std::string cut_back(const std::string& path, std::int64_t to) {
  const std::int64_t now = length_of(path);
  if (now < 0) {
    if (to <= 0) return "";
    return path + " is missing (it held " + std::to_string(to) +
           " bytes): rows written before the interruption are lost";
  }
  if (to < 0) {
    // Created after the checkpoint: by the run that is resumed now.
    ::unlink(path.c_str());
    return "";
  }
  if (now < to) {
    return path + " is shorter than when the checkpoint was saved (" + std::to_string(now) +
           " bytes, not " + std::to_string(to) + "): rows written before the interruption are lost";
  }
  if (now > to) truncate_results(path, to);
  return "";
}

// Whether every whole row of the table after byte `from` has this seed in its seed column:
// rows another run appended to the same table meanwhile (two runs sharing one results file)
// are not this run's to cut. The last line, cut short by a kill, is not looked at.
bool tail_is_ours(const std::string& table, std::int64_t from, std::uint64_t seed) {
  std::ifstream in(table, std::ios::binary);
  std::string header;
  if (!std::getline(in, header)) return true;
  const std::vector<std::string> names = csv_fields(header);
  std::size_t column = names.size();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == "seed") column = i;
  const std::int64_t header_end = static_cast<std::int64_t>(header.size()) + 1;
  in.seekg(std::max(from, header_end));
  if (from > header_end) {
    // A row boundary: the byte before `from` ends a line.
    in.seekg(from - 1);
    if (in.get() != '\n') return false;
  }
  const std::string expected = std::to_string(seed);
  for (std::string line; std::getline(in, line);) {
    if (in.eof()) break;  // no line end: the row the kill cut short
    const std::vector<std::string> f = csv_fields(line);
    if (column >= f.size() || f[column] != expected) return false;
  }
  return true;
}

}  // namespace

ResultsLengths results_lengths(const std::string& path) {
  return {path, length_of(path), length_of(csv_path(path))};
}

std::string cut_results_back(const ResultsLengths& to, std::uint64_t seed) {
  if (to.path.empty()) return "";
  const std::string table = csv_path(to.path);
  if (length_of(table) > to.table && to.table >= 0 && !tail_is_ours(table, to.table, seed))
    return table +
           " holds rows of another run after this run's checkpoint, so nothing is cut; "
           "a row this run wrote before the interruption may stand twice";
  std::string problems = cut_back(to.path, to.results);
  const std::string cut = cut_back(table, to.table);
  if (!cut.empty()) problems += (problems.empty() ? "" : "; ") + cut;
  return problems;
}

WriteOutcome append_results(const std::string& path, OpenMode mode, const std::string& text) {
  return write_text_checked(path, mode, text, /*sync=*/true);
}

void truncate_results(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) (void)::fsync(fd);
  ::close(fd);
}

std::string results_write_error(const std::string& path, const WriteOutcome& w) {
  return "Error: Unable to write results to file " + path + ": " + w.reason();
}

}  // namespace norv
