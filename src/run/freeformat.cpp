/*
 * Turns values into text records and text lines back into values, and writes the text to files. A
 * Record collects items, str() breaks them into lines, and write_text_checked puts the joined text
 * into the file. For input, RecordReader pulls lines from the stream, next_item cuts out the item
 * at pos_ and assign converts it for its target. Each read resets most of what the reader tells
 * about the previous record, so a caller must look at that before reading again.
 */
#include "run/freeformat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace norv {

namespace {

// Counts the characters before CR LF. An item is never split, so one longer than this gets a line
// to itself.
constexpr std::size_t kMaxLine = 1024;

std::string right_align(const std::string& s, std::size_t width) {
  if (s.size() >= width) return s;
  std::string out(width - s.size(), ' ');
  out.append(s);
  return out;
}

// 0.ddddddddddddddddE+dd with a 16-digit fraction.
std::string exponent_form(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15e", std::fabs(x));  // d.ddddddddddddddde+XX
  std::string s(buf);
  const std::size_t epos = s.find('e');
  std::string digits(1, s[0]);
  digits.append(s, 2, epos - 2);  // 16 significant digits
  // printf puts one digit before the point and this form none, so the exponent goes up by one:
  // 1234.5 prints with e+03 and becomes 0.1234500000000000E+04.
  int exponent = std::atoi(s.c_str() + epos + 1) + 1;
  // Zero prints as e+00, which the step above would turn into 1.
  if (x == 0.0) exponent = 0;
  // The test is on x, not on the exponent: 5e-100 has exponent -99 here and is written E-099.
  const bool three = std::fabs(x) != 0.0 && (std::fabs(x) < 1e-99 || std::fabs(x) >= 1e100);
  char ebuf[16];
  std::snprintf(ebuf, sizeof ebuf, three ? "%c%03d" : "%c%02d", exponent < 0 ? '-' : '+',
                std::abs(exponent));
  std::string out = std::signbit(x) && x != 0.0 ? "-" : "";
  out.append("0.").append(digits).append("E").append(ebuf);
  return right_align(out, 24);
}

// " " followed by s (built by appending: GCC 12 warns falsely on " " + std::string).
std::string with_blank(const std::string& s) {
  std::string out(1, ' ');
  out.append(s);
  return out;
}

}  // namespace

std::string format_real(double x) {
  if (std::isnan(x)) return right_align("NaN", 24);
  if (std::isinf(x)) return right_align(x < 0 ? "-Infinity" : "Infinity", 24);
  const double a = std::fabs(x);
  if (a >= 0.1 && a < 100.0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16f", x);
    std::string s(buf);
    // A value that rounds to 100 in the fixed form is written in exponent form.
    const std::size_t int_digits = s.find('.') - (x < 0 ? 1 : 0);
    if (int_digits <= 2) return right_align(s, 20);
  }
  return exponent_form(x);
}

// Texts in a row join without a gap: "a" then "b" at the start of a record gives " ab", since only
// the first gets the blank.
Record& Record::text(std::string_view s) {
  std::string item = last_was_text_ ? std::string() : std::string(" ");
  item += s;
  items_.push_back(std::move(item));
  last_was_text_ = true;
  any_ = true;
  return *this;
}

Record& Record::real(double x) {
  items_.push_back(with_blank(format_real(x)));
  last_was_text_ = false;
  any_ = true;
  return *this;
}

Record& Record::reals(std::span<const double> xs) {
  for (double x : xs) real(x);
  return *this;
}

Record& Record::integer(std::int64_t i) {
  items_.push_back(with_blank(std::to_string(i)));
  last_was_text_ = false;
  any_ = true;
  return *this;
}

Record& Record::logical(bool b) {
  items_.push_back(b ? " T" : " F");
  last_was_text_ = false;
  any_ = true;
  return *this;
}

std::string Record::str() const {
  std::string out;
  std::string line;
  for (const std::string& item : items_) {
    // Reals of 21 characters, blank included, fill 1008 after 48 items; the 49th would reach 1029
    // and starts a new line, keeping its blank.
    if (!line.empty() && line.size() + item.size() > kMaxLine) {
      out += line + "\r\n";
      line.clear();
    }
    line += item;
  }
  out += line + "\r\n";
  return out;
}

std::string format_7f12_3(std::span<const double> values) {
  std::string out;
  std::size_t on_line = 0;
  for (double v : values) {
    char buf[64];
    // 13 sends a value that is not finite to the asterisks. snprintf returns the full length even
    // when buf is too short, so -12345678.5 (13 characters) and 1e300 go there too, while
    // 12345678.5 just fits.
    int n = std::isfinite(v) ? std::snprintf(buf, sizeof buf, "%12.3f", v) : 13;
    if (n > 12) {
      out += std::string(12, '*');
    } else {
      out += buf;
    }
    if (++on_line == 7) {
      out += "\r\n";
      on_line = 0;
    }
  }
  // Seven values have already ended their line; no values at all give one empty line.
  if (on_line != 0 || values.empty()) out += "\r\n";
  return out;
}

std::string WriteOutcome::reason() const {
  return error != 0 ? std::string(std::strerror(error)) : std::string("unknown error");
}

WriteOutcome write_text_checked(const std::string& path, OpenMode mode, std::string_view text,
                                bool sync) {
  using Status = WriteOutcome::Status;
  if (path.empty()) return {Status::not_opened, ENOENT};
  // Existence, not readability: a log the user may only write to is still appended to.
  int flags = O_WRONLY | O_CLOEXEC;
  // Without O_CREAT a missing file fails to open, and none is made.
  if (mode == OpenMode::existing_append) flags |= O_APPEND;
  if (mode == OpenMode::append_or_create) flags |= O_APPEND | O_CREAT;
  if (mode == OpenMode::create) flags |= O_CREAT | O_TRUNC;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {Status::not_opened, errno};

  struct stat sb {};
  // Taken after the open, so in create mode it is 0 and a failed write does not bring the old
  // contents back.
  const off_t before = ::fstat(fd, &sb) == 0 ? sb.st_size : 0;
  int error = 0;
  std::size_t done = 0;
  // write may take only part of the text, so each pass goes on from done.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so ENOSPC is given for it.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && sync && ::fsync(fd) != 0) error = errno;
  if (error != 0) {
    // Never leave part of a group for the next write to be glued onto.
    (void)::ftruncate(fd, before);
    ::close(fd);
    return {Status::failed, error};
  }
  // A network file system may report a full disk only when the file is closed.
  if (::close(fd) != 0 && errno != EINTR) {
    // Saved first, since truncate may change errno. The cut goes by path because fd can no longer
    // be used after close.
    const int e = errno;
    (void)::truncate(path.c_str(), before);
    return {Status::failed, e};
  }
  return {};
}

bool write_text(const std::string& path, OpenMode mode, const std::string& text) {
  return static_cast<bool>(write_text_checked(path, mode, text));
}

std::string records_text(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records) text += r.str();
  return text;
}

// The records are joined first, so a failure cuts back the whole group and not just its last
// record.
bool write_records(const std::string& path, OpenMode mode, const std::vector<Record>& records) {
  return write_text(path, mode, records_text(records));
}

// ---------------------------------------------------------------- input

namespace {

bool is_sep(char c) {
  return c == ' ' || c == '\t' || c == ',';
}

bool parse_int(const std::string& s, int& out) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    // Stopping here keeps v from overflowing on a long run of digits. 2147483648 itself must pass,
    // since a minus sign makes it the smallest int; without one the range test below refuses it.
    if (v > 2147483648LL) return false;
  }
  if (s[0] == '-') v = -v;
  if (v > 2147483647LL || v < -2147483647LL - 1) return false;
  out = static_cast<int>(v);
  return true;
}

bool parse_real(const std::string& s, double& out) {
  if (s.empty()) return false;
  std::string t;
  t.reserve(s.size());
  bool digit = false;
  for (char c : s) {
    // Exponents may be written with D or Q: 1.5D3 is read as 1.5e3, which is 1500.
    if (c == 'd' || c == 'D' || c == 'q' || c == 'Q') c = 'e';
    if (std::isdigit(static_cast<unsigned char>(c))) digit = true;
    t.push_back(c);
  }
  if (!digit) {
    // Words such as NaN or Infinity are accepted as the values they name.
    std::string low;
    for (char c : t) low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string body = (low[0] == '+' || low[0] == '-') ? low.substr(1) : low;
    if (body != "nan" && body != "inf" && body != "infinity") return false;
  } else {
    // strtod would also take hexadecimal such as 0x1F; this list of characters refuses it.
    for (char c : t) {
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' ||
            c == 'e' || c == 'E'))
        return false;
    }
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text must be used: 1.5+3 passes the list above, but strtod stops at the plus. A
  // value too large, such as 1e999, comes back as infinity and is accepted.
  if (end != t.c_str() + t.size()) return false;
  out = v;
  return true;
}

bool parse_logical(const std::string& s, bool& out) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '.') ++i;
  if (i >= s.size()) return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
  if (c == 'T') {
    out = true;
    return true;
  }
  if (c == 'F') {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

// Null values are not counted: "1,,2 /9" gives 2, although read would use up three targets on it.
std::size_t count_values(std::string_view line) {
  std::size_t n = 0;
  bool in_value = false;
  for (const char c : line) {
    if (c == '/') break;
    if (is_sep(c)) {
      in_value = false;
    } else if (!in_value) {
      in_value = true;
      ++n;
    }
  }
  return n;
}

// Only a reference is kept, so the stream must outlive the reader.
RecordReader::RecordReader(std::istream& in) : in_(in) {}

bool RecordReader::next_line() {
  if (!std::getline(in_, line_)) {
    line_.clear();
    return false;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (line_no_ == 0 && line_.starts_with(kByteOrderMark)) line_.erase(0, kByteOrderMark.size());
  ++line_no_;
  pos_ = 0;
  if (observer_) observer_(line_, line_no_);
  return true;
}

namespace {

// Reads a quoted string starting at pos (which holds the quote); a doubled quote stands
// for one. An unterminated string takes the rest of the line.
std::string quoted_string(const std::string& line, std::size_t& pos) {
  const char q = line[pos++];
  std::string token;
  while (pos < line.size()) {
    if (line[pos] == q) {
      if (pos + 1 < line.size() && line[pos + 1] == q) {
        token.push_back(q);
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    token.push_back(line[pos++]);
  }
  return token;
}

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

bool assign(const Target& t, const std::string& token, bool quoted) {
  if (auto p = std::get_if<std::string*>(&t)) {
    **p = token;
    return true;
  }
  // A quoted number is refused, so '5' is a bad value for an int; texts and logicals take both
  // forms.
  if (auto pi = std::get_if<int*>(&t)) return !quoted && parse_int(token, **pi);
  if (auto pd = std::get_if<double*>(&t)) return !quoted && parse_real(token, **pd);
  if (auto pb = std::get_if<bool*>(&t)) return parse_logical(token, **pb);
  return false;
}

}  // namespace

// line_ and pos_ are left to next_line. bad_text_ keeps its old text, so it has a meaning only
// after bad_value.
void RecordReader::begin_read() {
  last_text_.clear();
  last_quoted_ = false;
  first_unset_ = 0;
  bad_position_ = 0;
  rest_ = 0;
  lines_used_.clear();
}

ReadStatus RecordReader::end_of_file() {
  line_.clear();
  pos_ = 0;
  return ReadStatus::end_of_file;
}

// Moves to the next character that is not a blank or a tab, on this line or a later one;
// false at the end of the file.
bool RecordReader::seek_value() {
  // Going on to the next line is what lets one record span several lines.
  for (;;) {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
    if (pos_ < line_.size()) return true;
    if (!next_line()) return false;
  }
}

// The item at pos_ (neither a separator nor a slash): a quoted string or a word, and a
// repeat count r* before it.
RecordReader::Item RecordReader::next_item() {
  Item item;
  if (is_quote(line_[pos_])) {
    item.quoted = true;
    item.text = quoted_string(line_, pos_);
    return item;
  }
  while (pos_ < line_.size() && !is_sep(line_[pos_]) && line_[pos_] != '/')
    item.text.push_back(line_[pos_++]);
  const std::size_t star = item.text.find('*');
  int r = 0;
  // 3*0.5 becomes 0.5 with repeat 3. Text without a positive whole count before the star, such as
  // 0*5 or a*b, stays one word with its star.
  if (star == std::string::npos || star == 0 || !parse_int(item.text.substr(0, star), r) || r <= 0)
    return item;
  item.repeat = r;
  item.text.erase(0, star + 1);
  if (item.text.empty()) {
    if (pos_ < line_.size() && is_quote(line_[pos_])) {
      item.quoted = true;
      item.text = quoted_string(line_, pos_);
    } else {
      item.null = true;  // r* : r null values
    }
  }
  return item;
}

void RecordReader::took_value() {
  if (lines_used_.empty() || lines_used_.back().line != line_no_)
    lines_used_.push_back({line_no_, 0});
  ++lines_used_.back().values;
}

// The stored position counts from 1, which leaves 0 free to mean that no target was left unset.
void RecordReader::leave_unset(std::size_t index) {
  if (first_unset_ == 0) first_unset_ = index + 1;
}

ReadStatus RecordReader::read(std::span<const Target> targets) {
  begin_read();
  // Each read starts on a fresh line, so whatever the previous one left on its last line is
  // dropped. An empty target list still uses up one line.
  if (!next_line()) return end_of_file();
  std::size_t ti = 0;
  // True while no value has been seen since the last comma (or the start of the record):
  // a comma then stands for a null value, which leaves its target unchanged.
  bool expecting = true;
  while (ti < targets.size()) {
    if (!seek_value()) return end_of_file();
    const char c = line_[pos_];
    if (c == '/') {
      rest_ = pos_;
      leave_unset(ti);
      return ReadStatus::ok;
    }
    if (c == ',') {
      rest_ = ++pos_;
      // Take 1,,3 for three targets. The comma after 1 only ends that value; the next one finds
      // expecting true, passes over target 2 and sets first_unset_ to 2; 3 then goes to target 3.
      if (expecting) {
        took_value();
        leave_unset(ti++);
      }
      expecting = true;
      continue;
    }
    const Item item = next_item();
    last_text_ = item.text;
    last_quoted_ = item.quoted;
    rest_ = pos_;
    // Repeats beyond the last target are dropped: 5*0 with two targets left fills two.
    for (int r = 0; r < item.repeat && ti < targets.size(); ++r, ++ti) {
      took_value();
      if (item.null) {
        leave_unset(ti);
      } else if (!assign(targets[ti], item.text, item.quoted)) {
        bad_text_ = item.text;
        bad_position_ = ti + 1;
        return ReadStatus::bad_value;
      }
    }
    expecting = false;
  }
  return ReadStatus::ok;
}

std::string_view RecordReader::rest_of_line() const {
  const std::string_view line(line_);
  // The view points into line_ and lasts only until the next read. rest_ can lie past the end once
  // end_of_file has emptied the line.
  return rest_ < line.size() ? line.substr(rest_) : std::string_view();
}

std::size_t RecordReader::values_left_on_line() const {
  return count_values(rest_of_line());
}

// Null values and an early slash leave the old contents of out in place and still return ok;
// first_unset() tells such a row from a full one.
ReadStatus RecordReader::read_reals(std::span<double> out) {
  std::vector<Target> targets;
  targets.reserve(out.size());
  for (double& d : out) targets.emplace_back(&d);
  return read(std::span<const Target>(targets));
}

}  // namespace norv
