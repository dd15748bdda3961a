#pragma once
// Free-format records: the reader and writer used by every text file of the program.
//
// Input: one read per record consumes whole lines and takes its values from as many lines
// as it needs; the rest of its last line is ignored. Separators are blank, tab and comma;
// blank lines are skipped while a value is sought; texts are words (ending at blank,
// comma or slash) or quoted strings ('...' or "...", a doubled quote standing for one);
// logicals T, F, .TRUE., .FALSE. (any word beginning with T, F, .T or .F, any case);
// repeat counts r*value; a slash ends the read early and leaves the remaining targets
// unchanged. CR LF and LF line ends are both accepted.
//
// Output: a numeric item is preceded by one blank; a text item only when the previous
// item was not text. Reals take 20 columns with 16 decimals when 0.1 <= |x| < 100, else
// 24 columns as 0.ddddddddddddddddE+dd (three exponent digits when |x| < 1e-99 or
// |x| >= 1e100). Integers in the fewest digits, logicals T/F. Lines end in CR LF; a record
// longer than 1024 characters continues on the next line.
#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norv {

// ---- output ----

// The field of one real (20 or 24 characters, right-aligned, no leading separator blank).
std::string format_real(double x);

class Record {
 public:
  Record() = default;
  Record& text(std::string_view s);
  Record& real(double x);
  Record& reals(std::span<const double> xs);
  Record& integer(std::int64_t i);
  Record& logical(bool b);
  // The record as written to a file: one or more lines, each ending in CR LF.
  std::string str() const;

 private:
  std::vector<std::string> items_;  // each item with its leading blank, if any
  bool last_was_text_ = false;
  bool any_ = false;
};

// The fixed "(7f12.3)" record: 7 values a line, each in 12 columns with 3 decimals,
// 12 asterisks for a value too wide (or not a number); every line ends in CR LF.
std::string format_7f12_3(std::span<const double> values);

enum class OpenMode {
  existing_append,   // the file must exist; positioned at its end
  append_or_create,  // at its end when it exists, a new file when it does not
  create             // created anew, replacing an old file
};

// What became of one write of a group of records.
struct WriteOutcome {
  enum class Status {
    written,     // every byte reached the file
    not_opened,  // the file could not be opened (missing in existing_append, a directory,
                 // no permission): nothing was written
    failed       // opened, but not every byte was written (a full disk, say); the file was
                 // cut back to its size before the write
  };
  Status status = Status::written;
  int error = 0;  // errno of the failure

  explicit operator bool() const { return status == Status::written; }
  // The system's reason, e.g. "No space left on device".
  std::string reason() const;
};

// Opens the file in the given mode, writes the text whole or not at all, closes it; with
// sync, the bytes are on the disk before it returns.
WriteOutcome write_text_checked(const std::string& path, OpenMode mode, std::string_view text,
                                bool sync = false);

// The records as one text, in order.
std::string records_text(const std::vector<Record>& records);

// The same, true only when everything was written.
bool write_records(const std::string& path, OpenMode mode, const std::vector<Record>& records);
bool write_text(const std::string& path, OpenMode mode, const std::string& text);

// ---- input ----

using Target = std::variant<int*, double*, bool*, std::string*>;

enum class ReadStatus { ok, end_of_file, bad_value };

// The UTF-8 byte-order mark that spreadsheets put before a file's first line ("CSV UTF-8"):
// every reader drops it from the first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The number of values on a line up to a slash, each field between separators counted once
// (a repeat count r*v as one).
std::size_t count_values(std::string_view line);

class RecordReader {
 public:
  explicit RecordReader(std::istream& in);

  // One read of one record into the targets, in order. On end_of_file or bad_value the
  // targets filled before the failure keep their new values, the rest are unchanged.
  ReadStatus read(std::span<const Target> targets);
  ReadStatus read(std::initializer_list<Target> targets) {
    return read(std::span<const Target>(targets.begin(), targets.size()));
  }
  // A record of reals (the data file, the file of draws).
  ReadStatus read_reals(std::span<double> out);

  // Number of lines consumed so far (the line on which the last read ended).
  long line_number() const { return line_no_; }
  // The offending text of the last bad_value, for messages.
  const std::string& last_bad_text() const { return bad_text_; }
  // Position (from 1) of the target whose value was bad in the last bad_value.
  std::size_t bad_position() const { return bad_position_; }

  // What the last read leaves for its caller to judge: the text of the last value it took
  // (empty when it took none) and whether that was a quoted string; the part of its last
  // line it did not read (from the character after that value, or from the slash that
  // ended it); and the position (from 1) of the first target that a null value or an
  // early slash left unchanged, 0 when every target was given a value.
  const std::string& last_text() const { return last_text_; }
  bool last_quoted() const { return last_quoted_; }
  std::string_view rest_of_line() const;
  std::size_t first_unset() const { return first_unset_; }
  // The number of values on the rest of the last line, up to a slash (values ignored by
  // the last read).
  std::size_t values_left_on_line() const;

  // The lines the last read took values from (blank lines skipped), each with the number
  // of targets it gave a value or a null value: how the record sits on the file's lines.
  struct LineUse {
    long line = 0;
    std::size_t values = 0;
  };
  const std::vector<LineUse>& lines_used() const { return lines_used_; }

  // Called with every line as it is read (its end and a first line's byte-order mark
  // removed) and its number, before any value is taken from it; it may stop the run.
  void on_each_line(std::function<void(std::string_view line, long number)> observer) {
    observer_ = std::move(observer);
  }

 private:
  // A value as written: a word or quoted string, with its repeat count; `null` for r*.
  struct Item {
    std::string text;
    bool quoted = false;
    int repeat = 1;
    bool null = false;
  };
  void begin_read();
  bool next_line();
  bool seek_value();
  Item next_item();
  void took_value();
  void leave_unset(std::size_t index);
  ReadStatus end_of_file();

  std::istream& in_;
  std::string line_;
  long line_no_ = 0;
  std::size_t pos_ = 0;  // where the reading of line_ stands
  std::string bad_text_;
  std::size_t bad_position_ = 0;
  std::string last_text_;
  bool last_quoted_ = false;
  std::size_t rest_ = 0;  // where the unread part of line_ begins
  std::size_t first_unset_ = 0;
  std::vector<LineUse> lines_used_;
  std::function<void(std::string_view, long)> observer_;
};

}  // namespace norv
