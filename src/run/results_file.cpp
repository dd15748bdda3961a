#include "run/results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace norv {

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The sizes recorded in check.row, one per file; empty when there is none (or it was not
// completely written, in which case no record had been written either).
std::vector<std::intmax_t> recorded_sizes() {
  std::ifstream in(kResultsMarker);
  std::vector<std::intmax_t> sizes;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.empty() || text.back() != '\n') return {};
  std::istringstream lines(text);
  for (long long v = 0; lines >> v;) {
    if (v < 0) return {};
    sizes.push_back(v);
  }
  return sizes;
}

}  // namespace

void begin_results_record(const std::vector<std::string>& paths) {
  std::error_code ec;
  const std::vector<std::intmax_t> before = recorded_sizes();
  std::string marker;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::intmax_t size = 0;
    if (std::filesystem::exists(paths[i], ec)) {
      size = static_cast<std::intmax_t>(std::filesystem::file_size(paths[i], ec));
      if (ec) size = 0;
    }
    if (i < before.size() && size > before[i]) {
      // The killed run's copy of this record: cut it off.
      std::filesystem::resize_file(paths[i], static_cast<std::uintmax_t>(before[i]), ec);
      if (!ec) size = before[i];
    }
    marker += std::to_string(size) + "\n";
  }
  const int fd = ::open(kResultsMarker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;  // without the marker a kill here may repeat the record, no worse
  const bool ok = write_all(fd, marker) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) ::unlink(kResultsMarker);
}

WriteOutcome append_results(const std::string& path, OpenMode mode, const std::string& text) {
  return write_text_checked(path, mode, text, /*sync=*/true);
}

std::string results_write_error(const std::string& path, const WriteOutcome& w) {
  return "Error: Unable to write results to file " + path + ": " + w.reason();
}

void end_results_record() {
  ::unlink(kResultsMarker);
}

}  // namespace norv
