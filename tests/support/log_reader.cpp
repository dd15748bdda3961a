/*
 * Splits log text into lines and finds them by exact match or by prefix. lines_with_offsets does
 * the splitting for lines_of and lines_starting, and values_after turns what follows a label into
 * reals.
 */
#include "support/log_reader.h"

#include <cstdlib>
#include <sstream>

#include "support/files.h"

namespace norv_test {

std::vector<Line> lines_with_offsets(std::string_view text) {
  std::vector<Line> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view t = text.substr(pos, end - pos);
    // The text loses its carriage return but the offsets still count it: "a\r\nb" gives a at 0 and
    // b at 3.
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    out.push_back({pos, std::string(t)});
    // Steps over the line end; a final one leaves pos at the text's size, so no empty last line is
    // added.
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (Line& l : lines_with_offsets(text)) out.push_back(std::move(l.text));
  return out;
}

std::vector<std::string> read_lines(const fs::path& path) {
  return lines_of(read_file(path));
}

bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> lines_starting(std::string_view text, std::string_view prefix) {
  std::vector<std::string> out;
  for (Line& l : lines_with_offsets(text)) {
    if (l.text.starts_with(prefix)) out.push_back(std::move(l.text));
  }
  return out;
}

int count_lines_starting(std::string_view text, std::string_view prefix) {
  return static_cast<int>(lines_starting(text, prefix).size());
}

std::vector<std::vector<double>> values_after(std::string_view text, std::string_view label) {
  std::vector<std::vector<double>> out;
  for (const std::string& l : lines_starting(text, label)) {
    std::istringstream is(l.substr(label.size()));
    std::vector<double> v;
    for (std::string item; is >> item;) v.push_back(std::strtod(item.c_str(), nullptr));
    // A matching line with nothing after the label still adds an empty vector, which keeps one
    // entry per match.
    out.push_back(v);
  }
  return out;
}

int count_numbers(std::string_view text) {
  std::istringstream in{std::string(text)};
  int n = 0;
  // Counting stops at the first item that does not read as a number: "1 2 x 3" gives 2.
  for (double v = 0.0; in >> v;) ++n;
  return n;
}

}  // namespace norv_test
