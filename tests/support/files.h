#pragma once
// Reading and writing the files of a test, byte for byte.
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace norv_test {

namespace fs = std::filesystem;

// The file's bytes; "" when it does not exist or cannot be read.
std::string read_file(const fs::path& path);

// Replaces the file's contents by these bytes (no line-end translation).
void write_file(const fs::path& path, const std::string& bytes);

// Whether the path exists, false also when that cannot be told.
bool file_exists(const fs::path& path);

// A file, a directory or a symbolic link as found in a directory: what a test compares to
// tell that a run changed nothing there.
struct FileState {
  fs::file_type type = fs::file_type::none;
  fs::perms perms = fs::perms::none;
  std::string content;  // a file's bytes, a link's target
  bool operator==(const FileState&) const = default;
};
// How a test's failure message shows one: its kind, permissions and (the start of) its bytes.
void PrintTo(const FileState& f, std::ostream* os);

// Everything below dir (links not followed), by its path relative to dir.
std::map<std::string, FileState> snapshot(const fs::path& dir);

// Every non-blank line of a results file as its reals. Each item is read by strtod, so the
// NaN and Infinity that an estimate on a degenerate sample can produce come back as such.
std::vector<std::vector<double>> read_rows(const fs::path& path);

}  // namespace norv_test
