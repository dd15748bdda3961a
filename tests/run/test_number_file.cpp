// The files of numbers as written: how the first record decides the layout of the lines and
// what every later record must then look like, the separators refused, the byte-order mark,
// and the file's own line numbers after a header.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "run/number_file.h"

namespace norv {
namespace {

NumberFileKind kind(bool wider_lines = false) {
  NumberFileKind k;
  k.what = "data file";
  k.name = "d.dat";
  k.contents = "three numbers";
  k.advice = [](std::size_t m) { return "lines of " + std::to_string(m); };
  k.wider_lines = wider_lines;
  return k;
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::size_t records;  // to read, of 3 values each
  std::string message;  // the stop, "" when every record reads
  bool wider_lines = false;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Reads the records; the stop's message, or "" with the values read.
std::string read_all(const LayoutCase& c, std::vector<double>& values, long lines_before = 0) {
  std::istringstream in(c.text);
  try {
    skip_byte_order_mark(in, kind(c.wider_lines));
    NumberFile file(in, kind(c.wider_lines), 3, lines_before);
    std::vector<double> row(3);
    for (std::size_t r = 0; r < c.records; ++r) {
      if (!file.read(row)) return "end" + file.unfinished();
      values.insert(values.end(), row.begin(), row.end());
    }
  } catch (const FatalStop& e) {
    return e.what();
  }
  return "";
}

TEST_P(Layout, EveryRecordAsTheFirst) {
  std::vector<double> values;
  EXPECT_EQ(read_all(GetParam(), values), GetParam().message);
  if (GetParam().message.empty()) {
    ASSERT_EQ(values.size(), 3 * GetParam().records);
    EXPECT_EQ(values.back(), static_cast<double>(3 * GetParam().records));
  }
}

const std::string kShort =
    "Error: data file 'd.dat' line 2 (record 2) holds 2 values ('4 5'), but a record is a line of "
    "3 values (three numbers)";

INSTANTIATE_TEST_SUITE_P(
    Files, Layout,
    ::testing::Values(
        LayoutCase{"oneLineEach", "1 2 3\r\n4 5 6\n\n7 8 9\n", 3, ""},
        LayoutCase{"surplusLinesIgnored", "1 2 3\n4 5 6\n7 8 9\n", 2, ""},
        // A short line is found where it is, not where the shifted values run out.
        LayoutCase{"shortLineThenMore", "1 2 3\n4 5\n6 7 8\n9 10 11\n", 3, kShort},
        LayoutCase{"shortLineThenABlankAndMore", "1 2 3\n4 5\n\n6 7 8\n", 2, kShort},
        // A short line before a value that is no number: the line is at fault.
        LayoutCase{"shortLineThenText", "1 2 3\n4 5\nx y z\n", 2, kShort},
        LayoutCase{"longLine", "1 2 3\n4 5 6 7\n8 9 10\n", 3,
                   "Error: data file 'd.dat' line 2 (record 2) holds 4 values ('4 5 6 7'), but a "
                   "record is a line of 3 values (three numbers)"},
        LayoutCase{"lastLineShort", "1 2 3\n4 5\n", 2,
                   "end; record 2 (line 2) holds 2 of its 3 values (three numbers)"},
        LayoutCase{"endBeforeARecord", "1 2 3\n\n", 2, "end"},
        // Every line the same other width: the settings and the file disagree.
        LayoutCase{"everyLineShort", "1 2\n3 4\n5 6\n7 8\n", 2,
                   "Error: every line of the data file 'd.dat' holds 2 values, but a record holds "
                   "3 (three numbers): lines of 2"},
        LayoutCase{"everyLineLong", "1 2 3 4\n5 6 7 8\n", 2,
                   "Error: every line of the data file 'd.dat' holds 4 values, but a record holds "
                   "3 (three numbers): lines of 4"},
        LayoutCase{"firstLineLongOthersNot", "1 2 3 4\n5 6 7\n", 2,
                   "Error: data file 'd.dat' line 1 (record 1) holds 4 values ('1 2 3 4'), but a "
                   "record holds 3 values (three numbers)"},
        // Records over lines: any split, as long as each ends at the end of a line.
        LayoutCase{"recordsOverLines", "1 2\n3\n4\n5 6\n7 8 9\n", 3, ""},
        LayoutCase{"recordEndsInsideALine", "1 2\n3\n4\n5 6 7\n8 9\n", 3,
                   "Error: data file 'd.dat' line 4: record 2 (lines 3 to 4) ends after 2 of the "
                   "line's 3 values; a record holds 3 values (three numbers), and in this file "
                   "each begins on a new line and ends at the end of one: '5 6 7'"},
        // Draws for larger groups: the same surplus on every line.
        LayoutCase{"widerLines", "1 2 3 0\n4 5 6 0\n7 8 9 0\n", 3, "", true},
        LayoutCase{"widerLinesOneNarrower", "1 2 3 0\n4 5 6\n", 2,
                   "Error: data file 'd.dat' line 2 (record 2) holds 3 values ('4 5 6'), but the "
                   "lines before it hold 4 values, of which a record's 3 values (three numbers) "
                   "are used",
                   true},
        // Separators
        LayoutCase{"commas", "1,2,3\n4, 5, 6\n7,8,9\n", 3, ""},
        LayoutCase{"tabs", "1\t2\t3\n4\t5\t6\n7\t8\t9\n", 3, ""},
        LayoutCase{"decimalComma", "1 2 3\n4 5,5 6\n", 2,
                   "Error: data file 'd.dat' line 2: '5,5' has a comma between digits, while "
                   "blanks or tabs separate the values: a decimal comma, or a second kind of "
                   "separator. Write the decimal point as a period, and separate the values by "
                   "blanks, tabs or commas, one kind in a file"},
        LayoutCase{"semicolons", "1;2;3\n", 1,
                   "Error: data file 'd.dat' line 1: values separated by semicolons ('1;2;3'); "
                   "separate them by blanks, tabs or commas, and write the decimal point as a "
                   "period"},
        LayoutCase{"byteOrderMark",
                   "\xEF\xBB\xBF"
                   "1 2 3\n4 5 6\n7 8 9\n",
                   3, ""},
        LayoutCase{"utf16",
                   std::string("\xFF\xFE"
                               "1\0 \0",
                               6),
                   1,
                   "Error: the data file 'd.dat' is UTF-16 text, which cannot be read: save it "
                   "as plain text or UTF-8 (in a spreadsheet: CSV, or CSV UTF-8)"}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(NumberFileLines, CountFromTheFilesFirstLine) {
  // Two lines (a header and a blank one) came before the stream's first record.
  std::vector<double> values;
  EXPECT_EQ(read_all({"afterAHeader", "1 2 3\n4 5\n6 7 8\n", 2, ""}, values, 2),
            "Error: data file 'd.dat' line 4 (record 2) holds 2 values ('4 5'), but a record is a "
            "line of 3 values (three numbers)");
}

}  // namespace
}  // namespace norv
