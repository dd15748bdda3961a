/*
 * Checks how a request string is parsed, turned into a choice of normal-distribution kernels and
 * described in words. choose_normal_kernels both returns its choice and puts it into use, so the
 * fixture tests compare the returned form with what normal_kernels() reports. Expectations split
 * on whether this machine can run the AVX-512 form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "numerics/kernel_choice.h"

namespace norv {
namespace {

TEST(KernelRequest, ParsesTheValuesOfNorvKernels) {
  EXPECT_EQ(parse_kernel_request(""), KernelRequest::measure);
  EXPECT_EQ(parse_kernel_request("4"), KernelRequest::lanes4);
  EXPECT_EQ(parse_kernel_request("8"), KernelRequest::lanes8);
  // Only the exact strings count: spaces are not trimmed, and "08" is refused although its number
  // is 8.
  for (const char* bad : {"16", "2", " 8", "8 ", "auto", "avx512", "08"})
    EXPECT_EQ(parse_kernel_request(bad), std::nullopt) << bad;
}

class KernelChoiceTest : public ::testing::Test {
 protected:
  // The form in use outlives a test, so it goes back to lanes4 whatever the test chose.
  void TearDown() override { use_normal_kernels(NormalKernels::lanes4); }
  const bool avx512 = normal_kernels_runnable(NormalKernels::lanes8_avx512);
};

TEST_F(KernelChoiceTest, ForcedFormsAreUsedAndSaid) {
  const KernelChoice four = choose_normal_kernels(KernelRequest::lanes4);
  EXPECT_EQ(four.kernels, NormalKernels::lanes4);
  EXPECT_EQ(normal_kernels(), NormalKernels::lanes4);
  EXPECT_EQ(describe(four), "4-lane kernels (NORV_KERNELS=4)");
  // 8 lanes: compiled for AVX-512 where the CPU has it, else the same arithmetic for the
  // build's instruction set.
  const KernelChoice eight = choose_normal_kernels(KernelRequest::lanes8);
  const NormalKernels wide = avx512 ? NormalKernels::lanes8_avx512 : NormalKernels::lanes8;
  EXPECT_EQ(eight.kernels, wide);
  EXPECT_EQ(normal_kernels(), wide);
  EXPECT_EQ(describe(eight),
            avx512 ? "8-lane AVX-512 kernels (NORV_KERNELS=8)" : "8-lane kernels (NORV_KERNELS=8)");
}

TEST_F(KernelChoiceTest, MeasuredWhereTheCpuHasAvx512) {
  const KernelChoice c = choose_normal_kernels(KernelRequest::measure);
  EXPECT_EQ(normal_kernels(), c.kernels);
  EXPECT_FALSE(c.forced);
  if (!avx512) {
    EXPECT_EQ(c.kernels, NormalKernels::lanes4);
    EXPECT_FALSE(c.wide_speedup.has_value());
    EXPECT_EQ(describe(c), "4-lane kernels");
    return;
  }
  ASSERT_TRUE(c.wide_speedup.has_value());
  EXPECT_GT(*c.wide_speedup, 0.0);
  // The wide form must win by at least 3 percent: a speedup of 1.02 keeps lanes4, while exactly
  // 1.03 takes the wide one.
  EXPECT_EQ(c.kernels,
            *c.wide_speedup >= 1.03 ? NormalKernels::lanes8_avx512 : NormalKernels::lanes4);
  EXPECT_NE(describe(c).find("measured"), std::string::npos) << describe(c);
}

}  // namespace
}  // namespace norv
