// The point-estimate mode with its end-of-step checkpoint, in process on tiny data.
#include <gtest/gtest.h>

#include <cstring>

#include "modes/modes.h"
#include "modes/run_support.h"
#include "run/load_data.h"
#include "run/state.h"

namespace {

namespace fs = std::filesystem;

class PointEstimate : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = norv_test::scratch_dir("point_estimate");
    norv_test::write_inputs(dir_, norv_test::Settings{});
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

TEST_F(PointEstimate, RowIsWrittenOnceWhenTheRunResumesAfterIt) {
  {
    norv::RunState st;
    norv::load_data(st);
    norv::point_estimate(st);
    // no cleanup: the run "dies" here, after its report
  }
  ASSERT_EQ(norv_test::read_rows("results.out").size(), 1u);
  const std::string b = norv_test::read_file("check.dat");
  ASSERT_GT(b.size(), 40u);
  std::int32_t istep = 0;
  std::memcpy(&istep, b.data() + 4 + 32, 4);
  EXPECT_EQ(istep, 2);
  const auto log_lines = norv_test::read_file("norv.log");
  EXPECT_NE(log_lines.find(" loglikelihood is: "), std::string::npos);

  fs::remove("check.lock");
  norv::RunState resumed;
  norv::load_data(resumed);
  EXPECT_TRUE(resumed.resume_from_checkpoint);
  norv::point_estimate(resumed);
  EXPECT_EQ(norv_test::read_rows("results.out").size(), 1u);
}

}  // namespace
