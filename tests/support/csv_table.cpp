/*
 * Splits a comma-separated file into records in one pass over its characters, then takes the first
 * record as the header and the rest as rows. Lookups by column name search that header, and the
 * comparison of two runs joins the parsed fields again without the column that depends on the
 * clock.
 */
#include "support/csv_table.h"

#include <algorithm>
#include <stdexcept>

#include "support/files.h"

namespace norv_test {

const std::string& CsvTable::field(std::size_t row, const std::string& name) const {
  const auto column = std::find(header.begin(), header.end(), name);
  if (column == header.end()) throw std::out_of_range("no column " + name);
  return rows.at(row).at(static_cast<std::size_t>(column - header.begin()));
}

CsvTable read_csv(const fs::path& path) {
  const std::string text = read_file(path);
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string value;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        value += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote inside a quoted field stands for one; skipping the second keeps it from
        // ending the field.
        value += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(value));
      // A moved-from string has unspecified contents, so it is emptied for the next field.
      value.clear();
    } else if (c == '\n') {
      record.push_back(std::move(value));
      value.clear();
      records.push_back(std::move(record));
      record.clear();
    } else if (c != '\r') {
      value += c;
    }
  }
  // Keeps a last record that has no line end. After a final newline both are empty, and no blank
  // row is added.
  if (!value.empty() || !record.empty()) {
    record.push_back(std::move(value));
    records.push_back(std::move(record));
  }
  CsvTable t;
  if (records.empty()) return t;
  t.header = std::move(records.front());
  t.rows.assign(std::make_move_iterator(records.begin() + 1),
                std::make_move_iterator(records.end()));
  return t;
}

std::vector<std::string> rows_without_seconds(const fs::path& path) {
  const CsvTable t = read_csv(path);
  // Without such a column this is the header's length, so no header field is dropped.
  const auto seconds = std::find(t.header.begin(), t.header.end(), "seconds") - t.header.begin();
  auto without_seconds = [&](const std::vector<std::string>& fields) {
    std::string row;
    for (std::size_t c = 0; c < fields.size(); ++c)
      if (static_cast<std::ptrdiff_t>(c) != seconds) row += fields[c] + ",";
    return row;
  };
  std::vector<std::string> rows;
  if (!t.header.empty()) rows.push_back(without_seconds(t.header));
  for (const std::vector<std::string>& r : t.rows) rows.push_back(without_seconds(r));
  return rows;
}

}  // namespace norv_test
