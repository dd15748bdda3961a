/*
 * Checks the exact text of numbers and records on output, and the reading of free-form values on
 * input. Output from format_real, a chained Record or format_7f12_3 is compared character by
 * character, so blanks and CR LF count. Input goes from a string stream into a RecordReader, whose
 * read fills targets through pointers, from several lines if needed, and returns a ReadStatus. The
 * reader also keeps details of its latest read, such as the rest of the line, the first unset
 * target and the lines used, so these must be queried before the next read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/freeformat.h"

namespace norv {
namespace {

// A value and its whole field, leading blanks included: 20 characters in fixed form, 24 in
// exponent form.
struct RealCase {
  double x;
  const char* field;
};

class RealFormat : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealFormat, WritesTheExactField) {
  EXPECT_EQ(format_real(GetParam().x), GetParam().field);
}

// Fixed form covers magnitudes from 0.1 up to but not including 100; zero takes the exponent form.
// A three-digit exponent drops the E: 1e100 ends in +101. This starts at a printed exponent of
// -99, so 1e-100 ends in -099 while 1e-99 still ends in E-98. The last literal rounds to exactly
// 100.0 as a double and so gets the exponent form.
INSTANTIATE_TEST_SUITE_P(
    Fields, RealFormat,
    ::testing::Values(
        RealCase{0.5, "  0.5000000000000000"}, RealCase{-0.5, " -0.5000000000000000"},
        RealCase{0.1, "  0.1000000000000000"},  // lower boundary is fixed form
        RealCase{99.5, " 99.5000000000000000"}, RealCase{-99.5, "-99.5000000000000000"},
        RealCase{100.0, "  0.1000000000000000E+03"},  // upper boundary is exponent form
        RealCase{0.0, "  0.0000000000000000E+00"}, RealCase{-0.05, " -0.5000000000000000E-01"},
        RealCase{1e-50, "  0.1000000000000000E-49"},
        RealCase{-115.12925464970229, " -0.1151292546497023E+03"},
        RealCase{1e50, "  0.1000000000000000E+51"}, RealCase{1e-100, " 0.1000000000000000E-099"},
        RealCase{-1e100, "-0.1000000000000000E+101"}, RealCase{1e-99, "  0.1000000000000000E-98"},
        RealCase{2.0, "  2.0000000000000000"},
        RealCase{99.99999999999999999, "  0.1000000000000000E+03"}));

// A record opens with one blank, and one more separates neighbouring items unless both are texts.
// So " observations" after 1500 shows two blanks, its own and the separator. An empty record is
// just CR LF, without the opening blank.
TEST(RecordWriter, BlanksBeforeNumbersAndJoinedTexts) {
  EXPECT_EQ(Record().text("NORV ").text("1.1").str(), " NORV 1.1\r\n");
  EXPECT_EQ(Record().text("     There are ").integer(1500).text(" observations").str(),
            "      There are  1500  observations\r\n");
  EXPECT_EQ(Record().integer(3).logical(true).logical(false).integer(-12).str(), " 3 T F -12\r\n");
  EXPECT_EQ(Record().text("b is: ").real(0.5).real(-2.0).str(),
            " b is:    0.5000000000000000  -2.0000000000000000\r\n");
  EXPECT_EQ(Record().str(), "\r\n");
}

// An item is a blank plus a 20-character field, so at most 48 items, 1008 characters, fit within
// 1024. The continued line gets no extra blank: the total is 1260 characters plus two CR LF pairs.
TEST(RecordWriter, LongRecordContinuesOnTheNextLine) {
  Record r;
  std::vector<double> v(60, 0.5);  // 60 items of 21 characters = 1260 characters
  r.reals(v);
  const std::string s = r.str();
  const std::size_t first = s.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LE(first, 1024u);
  EXPECT_EQ(first % 21, 0u);          // items are never split
  EXPECT_EQ(s.size(), 60u * 21 + 4);  // two lines
}

// Seven fields of 12 characters fill 84, so the line break falls at offset 84. A value too wide
// for its field, or a NaN, becomes 12 asterisks, while 99999999.999 just fits with exactly 12
// characters.
TEST(FixedRecord, SevenValuesALineAndAsterisksWhenTooWide) {
  EXPECT_EQ(format_7f12_3(std::vector<double>{-1234.5678, 0.2, 1.0}),
            "   -1234.568       0.200       1.000\r\n");
  std::vector<double> eight(8, 1.0);
  const std::string s = format_7f12_3(eight);
  std::string line1;
  for (int k = 0; k < 7; ++k) line1 += "       1.000";
  EXPECT_EQ(s, line1 + "\r\n       1.000\r\n");
  EXPECT_EQ(s.size(), 7u * 12 + 2 + 12 + 2);
  EXPECT_EQ(s.substr(84, 2), "\r\n");
  EXPECT_EQ(format_7f12_3(std::vector<double>{1e12, std::nan("")}), "************************\r\n");
  EXPECT_EQ(format_7f12_3(std::vector<double>{99999999.999}), "99999999.999\r\n");
}

// ---- reader

TEST(RecordReaderTest, OneReadConsumesWholeLinesAndIgnoresTheRest) {
  std::istringstream in("1 2 3 extra\r\n\n\n4\n5,6\n");
  RecordReader r(in);
  int a = 0, b = 0;
  ASSERT_EQ(r.read({&a, &b}), ReadStatus::ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The next read starts on a new line and skips blank lines while seeking a value.
  int c = 0, d = 0;
  ASSERT_EQ(r.read({&c, &d}), ReadStatus::ok);
  EXPECT_EQ(c, 4);
  EXPECT_EQ(d, 5);  // values from as many lines as needed
  EXPECT_EQ(r.read({&a}), ReadStatus::end_of_file);
}

TEST(RecordReaderTest, TextsLogicalsRepeatsAndSlash) {
  std::istringstream in(
      "data.txt, 'it''s here' \"q\"\"d\" word/rest\n"
      ".TRUE. f .false t Fx\n"
      "3*2.5 2*\n"
      "7 / 8\n");
  RecordReader r(in);
  std::string w1, w2, w3, w4;
  ASSERT_EQ(r.read({&w1, &w2, &w3, &w4}), ReadStatus::ok);
  EXPECT_EQ(w1, "data.txt");
  EXPECT_EQ(w2, "it's here");
  EXPECT_EQ(w3, "q\"d");
  EXPECT_EQ(w4, "word");
  bool l[5] = {false, true, false, false, true};
  ASSERT_EQ(r.read({&l[0], &l[1], &l[2], &l[3], &l[4]}), ReadStatus::ok);
  EXPECT_TRUE(l[0]);
  EXPECT_FALSE(l[1]);
  EXPECT_FALSE(l[2]);
  EXPECT_TRUE(l[3]);
  EXPECT_FALSE(l[4]);
  double v[5] = {0, 0, 0, 9, 9};
  ASSERT_EQ(r.read_reals(v), ReadStatus::ok);
  EXPECT_EQ(v[0], 2.5);
  EXPECT_EQ(v[2], 2.5);
  EXPECT_EQ(v[3], 9);  // null values leave their targets unchanged
  int a = 0, b = -1;
  ASSERT_EQ(r.read({&a, &b}), ReadStatus::ok);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, -1);  // the slash ended the read
}

// A leading comma makes the first value null, and two commas in a row make the third null; both
// targets keep -1.
TEST(RecordReaderTest, NullValuesBetweenCommas) {
  std::istringstream in(",5,,6\n");
  RecordReader r(in);
  int a = -1, b = -1, c = -1, d = -1;
  ASSERT_EQ(r.read({&a, &b, &c, &d}), ReadStatus::ok);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(d, 6);
}

// The exponent letter may be D as well as e. After a bad value the next read starts on the
// following line, so abc, 1.5 and x are each met by a read of their own.
TEST(RecordReaderTest, RealFormsAndBadValues) {
  std::istringstream in("1 -2.5e3 1.5D-2 .5 3. +4\nabc\n1.5\nx\n");
  RecordReader r(in);
  double v[6];
  ASSERT_EQ(r.read_reals(v), ReadStatus::ok);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], -2500.0);
  EXPECT_DOUBLE_EQ(v[2], 0.015);
  EXPECT_EQ(v[3], 0.5);
  EXPECT_EQ(v[4], 3.0);
  EXPECT_EQ(v[5], 4.0);
  double d = 0;
  EXPECT_EQ(r.read({&d}), ReadStatus::bad_value);
  EXPECT_EQ(r.last_bad_text(), "abc");
  int i = 0;
  EXPECT_EQ(r.read({&i}), ReadStatus::bad_value);  // a real is no integer
  bool b = false;
  EXPECT_EQ(r.read({&b}), ReadStatus::bad_value);
}

// Two values for three targets is reported as end of file, and the target without a value keeps
// its 7.
TEST(RecordReaderTest, MissingValuesAtEndOfFile) {
  std::istringstream in("1 2\n");
  RecordReader r(in);
  double v[3] = {0, 0, 7};
  EXPECT_EQ(r.read_reals(v), ReadStatus::end_of_file);
  EXPECT_EQ(v[2], 7);
}

// What a read leaves for its caller to judge: the loaders refuse missing values, a name
// cut at a slash, a decimal comma and records longer than announced from these.
struct LeftCase {
  const char* line;
  std::size_t targets;  // texts when `texts`, else reals
  bool texts;
  ReadStatus status;
  // Position of the first target that got no value, counted from 1; 0 means none was left unset.
  std::size_t first_unset;
  // Text just after the last value taken, with its separator, or from the slash when that ended
  // the read.
  std::string_view rest;
  // Counts only up to a slash: ",3 / 4 5" leaves one value.
  std::size_t values_left;
  // Empty when the last value was null, as after "1 2*".
  const char* last;
  bool quoted;
  // Counted from 1 with repeats expanded: in "2*1 y" the y is value 3.
  std::size_t bad_position;
};

class ReadLeaves : public ::testing::TestWithParam<LeftCase> {};

TEST_P(ReadLeaves, RestUnsetAndLastValue) {
  const LeftCase& c = GetParam();
  // The CR LF and the second line show that the rest includes neither the line ending nor later
  // lines.
  std::istringstream in(std::string(c.line) + "\r\nnext line\r\n");
  RecordReader r(in);
  std::vector<double> reals(c.targets, -1.0);
  std::vector<std::string> texts(c.targets);
  std::vector<Target> targets;
  for (std::size_t i = 0; i < c.targets; ++i) {
    if (c.texts) {
      // Targets point into vectors that were sized beforehand; growing either one now would leave
      // the pointers dangling.
      targets.emplace_back(&texts[i]);
    } else {
      targets.emplace_back(&reals[i]);
    }
  }
  ASSERT_EQ(r.read(std::span<const Target>(targets)), c.status);
  if (c.status == ReadStatus::bad_value) {
    EXPECT_EQ(r.bad_position(), c.bad_position);
    return;
  }
  EXPECT_EQ(r.first_unset(), c.first_unset);
  EXPECT_EQ(r.rest_of_line(), c.rest);
  EXPECT_EQ(r.values_left_on_line(), c.values_left);
  EXPECT_EQ(r.last_text(), c.last);
  EXPECT_EQ(r.last_quoted(), c.quoted);
}

// An unquoted path is cut to "out" with the slash first in the rest, while quotes keep the path
// whole. Likewise 0,3 reads as 0 and leaves one value over, which is how a decimal comma shows.
INSTANTIATE_TEST_SUITE_P(
    Reads, ReadLeaves,
    ::testing::Values(
        LeftCase{"1 2 3 4", 2, false, ReadStatus::ok, 0, " 3 4", 2, "2", false, 0},
        LeftCase{"1\t2,3 / 4 5", 2, false, ReadStatus::ok, 0, ",3 / 4 5", 1, "2", false, 0},
        LeftCase{"1,0.2,5,,0.5", 5, false, ReadStatus::ok, 4, "", 0, "0.5", false, 0},
        LeftCase{",1 2", 2, false, ReadStatus::ok, 1, " 2", 1, "1", false, 0},
        LeftCase{"1 2*", 3, false, ReadStatus::ok, 2, "", 0, "", false, 0},
        LeftCase{"1 /2 3", 3, false, ReadStatus::ok, 2, "/2 3", 0, "1", false, 0},
        LeftCase{"0,3", 1, false, ReadStatus::ok, 0, ",3", 1, "0", false, 0},
        LeftCase{"out/results.dat", 1, true, ReadStatus::ok, 0, "/results.dat", 0, "out", false, 0},
        LeftCase{"  /abs/data.dat", 1, true, ReadStatus::ok, 1, "/abs/data.dat", 0, "", false, 0},
        LeftCase{"'sub/d.dat' x", 1, true, ReadStatus::ok, 0, " x", 1, "sub/d.dat", true, 0},
        LeftCase{"1 2 x 4", 4, false, ReadStatus::bad_value, 0, "", 0, "", false, 3},
        LeftCase{"2*1 y", 3, false, ReadStatus::bad_value, 0, "", 0, "", false, 3}));

TEST(RecordReaderTest, RestIsOfTheLastLineOfARecordOverSeveralLines) {
  std::istringstream in("1 2\n3 4 5\n");
  RecordReader r(in);
  double v[3];
  ASSERT_EQ(r.read_reals(v), ReadStatus::ok);
  EXPECT_EQ(r.rest_of_line(), " 4 5");
  EXPECT_EQ(r.values_left_on_line(), 2u);
  EXPECT_EQ(r.line_number(), 2);
}

// How a record sits on the lines: the loaders of the files of numbers judge it from this.
TEST(RecordReaderTest, LinesUsedByEachRead) {
  // The byte-order mark is a separate literal because a hex escape takes in as many hex digits as
  // follow, and would swallow the 1.
  std::istringstream in(
      "\xEF\xBB\xBF"
      "1 2\n\n3\n4,,6 7\n2*8 9\n");
  RecordReader r(in);
  std::vector<std::pair<long, std::string>> seen;
  // The callback also gets blank lines, which is why five lines are seen although only four hold
  // values.
  r.on_each_line([&](std::string_view line, long number) { seen.emplace_back(number, line); });
  double v[3];
  using Use = std::vector<std::pair<long, std::size_t>>;
  auto used = [&] {
    Use out;
    for (const auto& u : r.lines_used()) out.emplace_back(u.line, u.values);
    return out;
  };
  ASSERT_EQ(r.read_reals(v), ReadStatus::ok);
  EXPECT_EQ(v[0], 1.0);                      // the byte-order mark is not part of the first value
  EXPECT_EQ(used(), (Use{{1, 2}, {3, 1}}));  // the blank line 2 gives no value
  ASSERT_EQ(r.read_reals(v), ReadStatus::ok);
  EXPECT_EQ(used(), (Use{{4, 3}}));  // the null value counts
  EXPECT_EQ(r.values_left_on_line(), 1u);
  ASSERT_EQ(r.read_reals(v), ReadStatus::ok);
  EXPECT_EQ(used(), (Use{{5, 3}}));  // a repeat count gives its values
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].second, "1 2");
  // A read that finds no more values also clears the record of lines used by the read before.
  EXPECT_EQ(r.read_reals(v), ReadStatus::end_of_file);
  EXPECT_TRUE(r.lines_used().empty());
}

// Blanks around a comma belong to one separator, and a slash ends the count. Items are counted,
// not checked: x counts, and 3*1.5 is one item here, whereas lines_used counts repeated values
// singly.
TEST(RecordReaderTest, CountValues) {
  EXPECT_EQ(count_values(""), 0u);
  EXPECT_EQ(count_values(" 1\t2 , 3,4 "), 4u);
  EXPECT_EQ(count_values("1 2 / 3 4"), 2u);
  EXPECT_EQ(count_values("3*1.5 x"), 2u);
}

}  // namespace
}  // namespace norv
