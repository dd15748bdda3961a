#include "run/results_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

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

// The size recorded in check.row, or -1 when there is none (or it was not completely
// written, in which case no record had been written either).
std::intmax_t recorded_size() {
  std::ifstream in(kResultsMarker);
  long long size = -1;
  char end = 0;
  if (!(in >> size) || !in.get(end) || end != '\n' || size < 0) return -1;
  return size;
}

}  // namespace

void begin_results_record(const std::string& path) {
  std::error_code ec;
  const std::intmax_t before = recorded_size();
  std::intmax_t size = 0;
  if (std::filesystem::exists(path, ec)) {
    size = static_cast<std::intmax_t>(std::filesystem::file_size(path, ec));
    if (ec) size = 0;
  }
  if (before >= 0 && size > before) {
    // The killed run's copy of this record: cut it off.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(before), ec);
    if (!ec) size = before;
  }
  const int fd = ::open(kResultsMarker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;  // without the marker a kill here may repeat the record, no worse
  const bool ok = write_all(fd, std::to_string(size) + "\n") && ::fsync(fd) == 0;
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
