#include "run/number_file.h"

#include <cctype>

#include "core/fatal.h"

namespace norv {

namespace {

// Lines longer than this are cut in messages.
constexpr std::size_t kShownLine = 60;

std::string quoted(const std::string& name) {
  return "'" + name + "'";
}

// The line as written, without its leading and trailing blanks, cut for a message.
std::string shown(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "''";
  line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
  if (line.size() <= kShownLine) return "'" + std::string(line) + "'";
  return "'" + std::string(line.substr(0, kShownLine)) + "...'";
}

std::string values_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " value" : " values");
}

bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether two values of the line are separated by blanks or tabs alone.
bool blank_separated(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t,");
  for (std::size_t i = first; i != std::string_view::npos && i < line.size(); ++i) {
    if (!is_blank(line[i])) continue;
    std::size_t j = i;
    while (j < line.size() && is_blank(line[j])) ++j;
    if (j < line.size() && line[j] != ',' && line[i - 1] != ',') return true;
    i = j;
  }
  return false;
}

// The field of the line around position pos, ended by blanks and tabs.
std::string field_at(std::string_view line, std::size_t pos) {
  std::size_t from = pos, to = pos;
  while (from > 0 && !is_blank(line[from - 1])) --from;
  while (to < line.size() && !is_blank(line[to])) ++to;
  return std::string(line.substr(from, to - from));
}

}  // namespace

void skip_byte_order_mark(std::istream& in, const NumberFileKind& kind) {
  char head[3] = {};
  in.read(head, 3);
  const std::streamsize n = in.gcount();
  const auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
  if (n >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    fatal_stop("Error: the " + kind.what + " " + quoted(kind.name) +
               " is UTF-16 text, which cannot be read: save it as plain text or UTF-8 (in a "
               "spreadsheet: CSV, or CSV UTF-8)");
  }
  if (n == 3 && std::string_view(head, 3) == kByteOrderMark) return;
  in.clear();
  in.seekg(0);
}

NumberFile::NumberFile(std::istream& in, NumberFileKind kind, std::size_t record_length,
                       long lines_before)
    : in_(in),
      kind_(std::move(kind)),
      length_(record_length),
      lines_before_(lines_before),
      reader_(in) {
  reader_.on_each_line([this](std::string_view line, long number) { check_line(line, number); });
}

// Every line as it is read: kept for the messages about the record, and refused when its
// separators make the values ambiguous.
void NumberFile::check_line(std::string_view line, long number) {
  record_lines_.emplace_back(number, line);
  auto where = [&] {
    return "Error: " + kind_.what + " " + quoted(kind_.name) + " line " +
           std::to_string(number + lines_before_);
  };
  if (line.find(';') != std::string_view::npos) {
    fatal_stop(where() + ": values separated by semicolons (" + shown(line) +
               "); separate them by blanks, tabs or commas, and write the decimal point as a "
               "period");
  }
  if (!blank_separated(line)) return;
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    if (line[i] != ',' || !is_digit(line[i - 1]) || !is_digit(line[i + 1])) continue;
    fatal_stop(where() + ": '" + field_at(line, i) +
               "' has a comma between digits, while blanks or tabs separate the values: a "
               "decimal comma, or a second kind of separator. Write the decimal point as a "
               "period, and separate the values by blanks, tabs or commas, one kind in a file");
  }
}

bool NumberFile::read(std::span<double> out) {
  record_lines_.clear();
  unfinished_.clear();
  const ReadStatus status = reader_.read_reals(out);
  const auto& used = reader_.lines_used();
  if (status == ReadStatus::end_of_file) {
    std::size_t found = 0;
    for (const auto& u : used) found += u.values;
    if (found > 0) {
      unfinished_ = "; " + record_text(records_ + 1) + " holds " + std::to_string(found) +
                    " of its " + values_text(length_) + " (" + kind_.contents + ")";
    }
    return false;
  }
  check_values(status);
  if (layout_ == Layout::unknown) {
    decide_layout();
  } else {
    check_layout();
  }
  ++records_;
  return true;
}

// A value that is no number, or one left out. In a file of one record a line, a record
// that took values from the next line was short, whatever it then found there.
void NumberFile::check_values(ReadStatus status) {
  const auto& used = reader_.lines_used();
  if (layout_ == Layout::one_line && used.size() > 1) stop_line(0, used[0].values);
  const std::string where = "Error: " + kind_.what + " " + record_text(records_ + 1) + ", value ";
  if (status == ReadStatus::bad_value) {
    fatal_stop(where + std::to_string(reader_.bad_position()) + ": '" + reader_.last_bad_text() +
               "' is not a number");
  }
  if (reader_.first_unset() != 0) {
    fatal_stop(where + std::to_string(reader_.first_unset()) +
               ": missing (an empty field or a slash before it); every value must be given");
  }
}

// The first record decides how records sit on the lines.
void NumberFile::decide_layout() {
  const auto& used = reader_.lines_used();
  const std::size_t left = reader_.values_left_on_line();
  if (used.size() > 1) {
    if (left != 0) stop_first_record(used[0].values);
    layout_ = Layout::spanning;
    return;
  }
  if (left != 0 && !kind_.wider_lines) stop_first_record(used[0].values + left);
  layout_ = Layout::one_line;
  surplus_ = left;
}

void NumberFile::check_layout() {
  const auto& used = reader_.lines_used();
  const std::size_t left = reader_.values_left_on_line();
  if (layout_ == Layout::one_line) {
    if (left != surplus_) stop_line(0, used[0].values + left);
    return;
  }
  if (left == 0) return;
  const auto& last = used.back();
  fatal_stop("Error: " + kind_.what + " " + quoted(kind_.name) + " line " +
             std::to_string(last.line + lines_before_) + ": " + record_text(records_ + 1) +
             " ends after " + std::to_string(last.values) + " of the line's " +
             values_text(last.values + left) + "; a record holds " + values_text(length_) + " (" +
             kind_.contents +
             "), and in this file each begins on a new line and ends at the end of one: " +
             shown(line_text(last.line)));
}

// A line of the record that holds another number of values than the layout wants.
void NumberFile::stop_line(std::size_t used_index, std::size_t values) const {
  const long line = reader_.lines_used()[used_index].line;
  std::string message = "Error: " + kind_.what + " " + quoted(kind_.name) + " line " +
                        std::to_string(line + lines_before_) + " (record " +
                        std::to_string(records_ + 1) + ") holds " + values_text(values) + " (" +
                        shown(line_text(line)) + "), but ";
  const std::string record = values_text(length_) + " (" + kind_.contents + ")";
  if (surplus_ > 0) {
    message += "the lines before it hold " + values_text(length_ + surplus_) +
               ", of which a record's " + record + " are used";
  } else if (layout_ == Layout::one_line) {
    message += "a record is a line of " + record;
  } else {
    message += "a record holds " + record;
  }
  fatal_stop(message);
}

void NumberFile::stop_every_line(std::size_t values_per_line) const {
  const std::string message = "Error: every line of the " + kind_.what + " " + quoted(kind_.name) +
                              " holds " + values_text(values_per_line) + ", but a record holds " +
                              std::to_string(length_) + " (" + kind_.contents + ")";
  const std::string advice = kind_.advice ? kind_.advice(values_per_line) : std::string();
  fatal_stop(advice.empty() ? message : message + ": " + advice);
}

// The first record does not sit on the lines as a record must. When every line of the
// file holds the same number of values, the settings and the file disagree on what a
// record is, and the message says so; otherwise the first line is at fault.
void NumberFile::stop_first_record(std::size_t values_on_first_line) {
  std::size_t common = 0;
  bool same = true;
  auto count = [&](std::string_view line) {
    const std::size_t n = count_values(line);
    if (n == 0) return;
    if (common == 0) common = n;
    same = same && n == common;
  };
  for (const auto& line : record_lines_) count(line.second);
  in_.clear();
  for (std::string line; same && std::getline(in_, line);) count(line);
  if (same && common != 0) stop_every_line(common);
  stop_line(0, values_on_first_line);
}

std::string_view NumberFile::line_text(long number) const {
  for (const auto& line : record_lines_) {
    if (line.first == number) return line.second;
  }
  return {};
}

std::string NumberFile::record_text(std::size_t number) const {
  const auto& used = reader_.lines_used();
  const std::string out = "record " + std::to_string(number);
  // A record that took no value (a slash) sits on the line read last.
  const long first = (used.empty() ? reader_.line_number() : used.front().line) + lines_before_;
  const long last = (used.empty() ? reader_.line_number() : used.back().line) + lines_before_;
  if (first == last) return out + " (line " + std::to_string(first) + ")";
  return out + " (lines " + std::to_string(first) + " to " + std::to_string(last) + ")";
}

}  // namespace norv
