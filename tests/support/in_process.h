#pragma once
// The fixture of the in-process tests of the estimation driver and its reports: a run state
// on a fixed random stream whose log, test.log, exists and is empty, in the test's own
// temporary directory (the driver writes the log, check.dat and check.lock into the
// current directory).
#include <cstdint>
#include <string>
#include <vector>

#include "run/state.h"
#include "support/files.h"
#include "support/log_reader.h"
#include "support/temp_dir.h"

namespace norv_test {

class InProcessRun : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    st.settings.logfile = norv::pad_text("test.log", 12);
    write_file(log_path(), "");
    // A deterministic stream: fixed state, fixed clock for setseed.
    st.rng = norv::Rng({[] { return std::int64_t{1000000}; }, [] { return 7; }});
    st.rng.restore({.x = 123457, .seeded = true});
  }

  std::string log_path() const { return (dir() / "test.log").string(); }
  std::vector<std::string> log_lines() const { return read_lines(log_path()); }
  bool log_has(const std::string& line) const { return has_line(log_lines(), line); }
  static int count_numbers(const std::string& text) { return norv_test::count_numbers(text); }

  norv::RunState st;
};

}  // namespace norv_test
