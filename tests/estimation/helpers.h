#pragma once
// Shared fixtures of the estimation tests: a scratch working directory (the optimisers
// write check.dat and check.lock into the current directory) with an empty log file, and a
// small reader of the log's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/state.h"

namespace norv::test {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = std::filesystem::temp_directory_path() / ("norv_est_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    st.settings.logfile = pad_text("test.log", 12);
    std::ofstream(log_path()).flush();
    // A deterministic stream: fixed state, fixed clock for setseed.
    st.rng.utc_second_of_day = [] { return 7; };
    st.rng.calendar_seconds = [] { return 1000000; };
    st.rng.set_state(123457);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string log_path() const { return (dir_ / "test.log").string(); }
  // The log's lines without their CR LF.
  std::vector<std::string> log_lines() const {
    std::ifstream in(log_path());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  bool log_has(const std::string& line) const {
    for (const std::string& l : log_lines())
      if (l == line) return true;
    return false;
  }
  static int count_numbers(const std::string& line) {
    std::istringstream in(line);
    int n = 0;
    double v = 0.0;
    while (in >> v) ++n;
    return n;
  }

  RunState st;
  std::filesystem::path old_;
  std::filesystem::path dir_;
};

}  // namespace norv::test
