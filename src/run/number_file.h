#pragma once
// The files of numbers a run reads: the data, the draws and the bootstrap rows. Their values
// are read by the free-format rules, and their records as the file is written: the first
// record shows how records sit on the lines, and every later one must sit the same way.
//
// - The first record on one line (every file a program writes): each record is one line of
//   exactly as many values as a record holds. A line with fewer or more values stops the
//   run, naming the line, the record and the values found, instead of shifting every later
//   record by the difference. A file of draws may instead hold the same number of values
//   more on every line, of which the first are used (draws made for larger groups).
// - The first record over several lines: a record may continue on the following lines (a
//   writer that wraps long lines), but no line holds values of two records or values after
//   a record's last: each record begins on a new line and ends at the end of one.
//
// Before anything is read, the text must be one the reader knows: a UTF-8 byte-order mark
// is skipped, UTF-16 stops the run, and so do values separated by semicolons or a comma
// between digits on a line whose values are separated by blanks or tabs (a decimal comma,
// or a second kind of separator).
#include <cstddef>
#include <functional>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/freeformat.h"

namespace norv {

// What the messages say about a file and its records.
struct NumberFileKind {
  std::string what;      // "data file", "ufile", "bootfile"
  std::string name;      // the file's name
  std::string contents;  // what a record holds: "own choice, friends' average and 2 variables"
  // Said after the message when every line holds the same number of values, another one
  // than a record: given that number, what to change ("set nvar to 3").
  std::function<std::string(std::size_t values_per_line)> advice;
  bool wider_lines = false;  // every line may hold the same number of values more than a record
};

// Positions the stream after a UTF-8 byte-order mark; stops the run on UTF-16 text.
void skip_byte_order_mark(std::istream& in, const NumberFileKind& kind);

class NumberFile {
 public:
  // The stream stands at the first line to read as a record; lines_before lines of the file
  // (a header line, say) came before it, so that messages give the file's own line numbers.
  NumberFile(std::istream& in, NumberFileKind kind, std::size_t record_length,
             long lines_before = 0);

  // Reads the next record into out (record_length values). False when the file ends before
  // the record is complete (see unfinished()); every fault of the record stops the run.
  bool read(std::span<double> out);

  std::size_t records() const { return records_; }
  // The record just read and its lines, for messages: "record 5 (line 6)".
  std::string last_record() const { return record_text(records_); }
  // After a false read: "" when the file ended before a new record, else what the record
  // that the end cut off holds ("record 5 (line 6) holds 3 of its 4 values").
  const std::string& unfinished() const { return unfinished_; }
  // The values after a record on each of its lines (a file of draws for larger groups).
  std::size_t surplus() const { return surplus_; }
  // Whether the records take more than one line each.
  bool spans_lines() const { return layout_ == Layout::spanning; }
  // The file's line number of the last line read.
  long line_number() const { return reader_.line_number() + lines_before_; }

 private:
  enum class Layout { unknown, one_line, spanning };
  void check_line(std::string_view line, long number);
  void check_values(ReadStatus status);
  void decide_layout();
  void check_layout();
  [[noreturn]] void stop_line(std::size_t used_index, std::size_t values) const;
  [[noreturn]] void stop_every_line(std::size_t values_per_line) const;
  [[noreturn]] void stop_first_record(std::size_t values_on_first_line);
  std::string record_text(std::size_t number) const;
  std::string_view line_text(long number) const;

  std::istream& in_;
  NumberFileKind kind_;
  std::size_t length_;
  long lines_before_;
  RecordReader reader_;
  Layout layout_ = Layout::unknown;
  std::size_t surplus_ = 0;
  std::size_t records_ = 0;
  std::string unfinished_;
  // The lines read for the record being read, by the reader's line numbers.
  std::vector<std::pair<long, std::string>> record_lines_;
};

}  // namespace norv
