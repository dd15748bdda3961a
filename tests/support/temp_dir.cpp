/*
 * Gives tests directories of their own and cleans up after them. InTempDir::SetUp creates a
 * TempDir and then enters it through a CurrentDir; TearDown undoes the two in reverse, keeping the
 * directory if the test failed. Both helpers release in their destructors and ignore errors there,
 * since a destructor must not throw.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace norv_test {

const fs::path& temp_root() {
  // Chosen on the first call and kept for the rest of the process.
  static const fs::path root = [] {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0) return shm;
    return fs::temp_directory_path();
  }();
  return root;
}

namespace {

// A name that is safe as a file name: letters, digits, '.', '-' and '_' (a test's name
// holds '/' when it is parameterised), and short enough to leave room for a path.
std::string file_name_part(const std::string& name) {
  // Replaces other characters one for one and cuts at 96: "Sizes/Reads.All/0" becomes
  // "Sizes_Reads.All_0".
  std::string out;
  for (char c : name) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
    if (out.size() == 96) break;
  }
  return out.empty() ? "norv" : out;
}

}  // namespace

TempDir::TempDir(const std::string& name) {
  std::string tmpl = (temp_root() / (file_name_part(name) + "_XXXXXX")).string();
  // mkdtemp overwrites the six X's in tmpl itself, which afterwards holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (keep_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

CurrentDir::CurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
  fs::current_path(dir);
}

CurrentDir::~CurrentDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

void InTempDir::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_.emplace("norv_" + std::string(info->test_suite_name()) + "." + info->name());
  current_.emplace(dir_->path());
}

void InTempDir::TearDown() {
  // Goes back to the previous directory before the temporary one is removed.
  current_.reset();
  if (dir_ && HasFailure()) {
    dir_->keep();
    std::fprintf(stderr, "The test's files are kept in %s\n", dir_->path().c_str());
  }
  dir_.reset();
}

const fs::path& InTempDir::dir() const {
  if (!dir_) throw std::logic_error("InTempDir::dir() outside the test");
  return dir_->path();
}

fs::path InTempDir::subdir(const std::string& name) const {
  const fs::path sub = dir() / name;
  // Clears what an earlier call with the same name left; a missing directory is no error.
  fs::remove_all(sub);
  fs::create_directories(sub);
  return sub;
}

}  // namespace norv_test
