#pragma once
// Reading the table beside a results file (<results name>.csv) by column name, as other
// tools read it: a header, then one row per results row; a field with a separator, a quote
// or a line end is quoted, its quotes doubled.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace norv_test {

namespace fs = std::filesystem;

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The field of column `name` in row `row`; throws std::out_of_range when the table has
  // no such column or row.
  const std::string& field(std::size_t row, const std::string& name) const;
};

// The table of a file; no header and no rows when it does not exist.
CsvTable read_csv(const fs::path& path);

// The header and every row of the table of a file, each without its seconds column (what
// the estimate took by the clock) and its fields joined by commas: what two runs of the same
// files must write alike.
std::vector<std::string> rows_without_seconds(const fs::path& path);

}  // namespace norv_test
