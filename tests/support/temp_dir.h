#pragma once
// Temporary directories for the tests. The program and the routines under test read and
// write their files in the current directory, so each test works in a fresh directory of
// its own: InTempDir for a whole test, TempDir and CurrentDir for a part of one.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace norv_test {

namespace fs = std::filesystem;

// Where temporary directories go: /dev/shm when it is a writable directory, else the
// system's temporary directory. The checkpoint writer syncs every save to disk, which on
// a disk-backed file system would dominate the runtime of the many tiny runs here.
const fs::path& temp_root();

// A fresh, empty directory under temp_root() whose name begins with `name`; removed with
// its contents on destruction unless keep() was called.
class TempDir {
 public:
  explicit TempDir(const std::string& name = "norv");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  void keep() { keep_ = true; }

 private:
  fs::path path_;
  bool keep_ = false;
};

// Makes a directory the current one for the lifetime of this object.
class CurrentDir {
 public:
  explicit CurrentDir(const fs::path& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  fs::path previous_;
};

// Runs each test of a fixture in its own temporary directory, the current directory while
// the test runs. The directory goes after a test that passed; after one that failed it is
// kept, and its path printed, for a look at the files the test left.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's directory (an absolute path).
  const fs::path& dir() const;
  // A fresh, empty directory `name` inside the test's directory, for a test that runs the
  // program in more than one place (a reference run beside an interrupted one).
  fs::path subdir(const std::string& name) const;

 private:
  std::optional<TempDir> dir_;
  std::optional<CurrentDir> current_;
};

}  // namespace norv_test
