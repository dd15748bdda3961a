// The point-estimate mode with its end-of-step checkpoint, in process on tiny data.
#include <gtest/gtest.h>

#include <cstring>

#include "modes/modes.h"
#include "run/load_data.h"
#include "run/state.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/tiny_run.h"

namespace {

namespace fs = std::filesystem;

class PointEstimate : public norv_test::InTempDir {
 protected:
  // The inputs go into the fresh temporary directory before each test body, because load_data
  // takes them from the current directory.
  void SetUp() override {
    norv_test::InTempDir::SetUp();
    norv_test::write_inputs(dir(), norv_test::TinyRun{});
  }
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
  // Skips the 4 bytes in front of the first record, then 32 bytes inside it, to reach the step
  // number. It is 2 because step 1 is finished.
  std::memcpy(&istep, b.data() + 4 + 32, 4);
  EXPECT_EQ(istep, 2);
  const auto log_lines = norv_test::read_file("norv.log");
  EXPECT_NE(log_lines.find(" loglikelihood is: "), std::string::npos);

  // The abandoned run did no cleanup, so its lock must go before the same directory is loaded
  // again.
  fs::remove("check.lock");
  norv::RunState resumed;
  norv::load_data(resumed);
  EXPECT_TRUE(resumed.resume.has_value());
  norv::point_estimate(resumed);
  // The resumed run starts past the reported step, so it must not append the row a second time.
  EXPECT_EQ(norv_test::read_rows("results.out").size(), 1u);
}

}  // namespace
