/*
 * Whole-file reads and writes on binary streams. read_rows builds on read_file and the log
 * reader's line splitter, so a missing file gives no rows.
 */
#include "support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "support/log_reader.h"

namespace norv_test {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, before the caller goes on.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::vector<double>> read_rows(const fs::path& path) {
  std::vector<std::vector<double>> rows;
  for (const Line& l : lines_with_offsets(read_file(path))) {
    std::istringstream is(l.text);
    std::vector<double> row;
    // An item strtod cannot read becomes 0.0 and does not end the row.
    for (std::string item; is >> item;) row.push_back(std::strtod(item.c_str(), nullptr));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace norv_test
