#include "run/results_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
    return path + " is missing (it held " + std::to_string(to) + " bytes)";
  }
  if (to < 0) {
    // Created after the checkpoint: by the run that is resumed now.
    ::unlink(path.c_str());
    return "";
  }
  if (now < to) {
    return path + " is shorter than when the checkpoint was saved (" + std::to_string(now) +
           " bytes, not " + std::to_string(to) + ")";
  }
  if (now > to) truncate_results(path, to);
  return "";
}

}  // namespace

ResultsLengths results_lengths(const std::string& path) {
  return {path, length_of(path), length_of(csv_path(path))};
}

std::string cut_results_back(const ResultsLengths& to) {
  if (to.path.empty()) return "";
  std::string problems = cut_back(to.path, to.results);
  const std::string table = cut_back(csv_path(to.path), to.table);
  if (!table.empty()) problems += (problems.empty() ? "" : "; ") + table;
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
