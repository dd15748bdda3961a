#pragma once
// Reading the program's log (and any other text file it writes) by records: a record is a
// line without its line end, CR LF or LF.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace norv_test {

namespace fs = std::filesystem;

// A record and the byte offset in the text at which it begins.
struct Line {
  std::size_t offset;
  std::string text;
};

// The records of a text; the line end after the last one is optional.
std::vector<Line> lines_with_offsets(std::string_view text);
std::vector<std::string> lines_of(std::string_view text);
// The records of a file; none when it does not exist.
std::vector<std::string> read_lines(const fs::path& path);

// Whether one of the records is exactly `line`.
bool has_line(const std::vector<std::string>& lines, std::string_view line);

// The records that begin with `prefix`, whole, and how many there are.
std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix);
int count_lines_starting(std::string_view text, std::string_view prefix);

// The reals of each record that begins with `label`, read after it; each item is read by
// strtod, so nan and inf are read as such.
std::vector<std::vector<double>> values_after(std::string_view text, std::string_view label);

// The number of reals at the start of a text, read as a stream reads them: the count stops
// at the first item that is not a number.
int count_numbers(std::string_view text);

}  // namespace norv_test
