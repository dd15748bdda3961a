/*
 * Reads and writes test files as raw bytes, records a directory tree as a map that can be
 * compared, and parses text files into rows of numbers.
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
  std::ofstream(path, std::ios::binary) << bytes;
}

bool file_exists(const fs::path& path) {
  // With an error code passed in, a failed lookup gives false instead of throwing.
  std::error_code ec;
  return fs::exists(path, ec);
}

void PrintTo(const FileState& f, std::ostream* os) {
  const char* kind = f.type == fs::file_type::regular     ? "file"
                     : f.type == fs::file_type::directory ? "directory"
                     : f.type == fs::file_type::symlink   ? "link"
                                                          : "other";
  *os << kind << " " << std::oct << static_cast<unsigned>(f.perms) << std::dec << " '"
      << f.content.substr(0, 80) << (f.content.size() > 80 ? "...'" : "'");
}

std::map<std::string, FileState> snapshot(const fs::path& dir) {
  std::map<std::string, FileState> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // The status is that of the entry itself; following a link would record it as its target.
    const fs::file_status st = e.symlink_status();
    FileState f{st.type(), st.permissions(), ""};
    if (st.type() == fs::file_type::symlink) f.content = fs::read_symlink(e.path()).string();
    if (st.type() == fs::file_type::regular) f.content = read_file(e.path());
    // Keys relative to dir let trees under different directories compare equal.
    out[e.path().lexically_relative(dir).string()] = f;
  }
  return out;
}

std::vector<std::vector<double>> read_rows(const fs::path& path) {
  std::vector<std::vector<double>> rows;
  for (const Line& l : lines_with_offsets(read_file(path))) {
    std::istringstream is(l.text);
    std::vector<double> row;
    // strtod gives 0 for a word that is no number, so "1.5 abc 2" becomes 1.5, 0, 2 and the row
    // keeps its length.
    for (std::string item; is >> item;) row.push_back(std::strtod(item.c_str(), nullptr));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace norv_test
