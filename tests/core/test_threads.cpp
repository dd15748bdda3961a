#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/threads.h"

namespace norv {
namespace {

struct CountCase {
  const char* value;  // NORV_THREADS, nullptr when unset
  int cpus;
  int expected;
};

class ThreadCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ThreadCount, FromTheVariableElseTheCpus) {
  const CountCase& c = GetParam();
  EXPECT_EQ(thread_count_from(c.value, c.cpus), c.expected) << (c.value ? c.value : "unset");
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadCount,
    ::testing::Values(CountCase{nullptr, 16, 16}, CountCase{"", 6, 6}, CountCase{"1", 16, 1},
                      CountCase{"3", 16, 3}, CountCase{"8", 2, 8},  // more than the CPUs: asked for
                      CountCase{"1024", 4, 1024}, CountCase{" 5", 4, 5}, CountCase{"5 ", 4, 5},
                      CountCase{"0", 4, 4}, CountCase{"-2", 4, 4}, CountCase{"1025", 4, 4},
                      CountCase{"two", 4, 4}, CountCase{"2x", 4, 4}, CountCase{"2.5", 4, 4},
                      CountCase{"99999999999999999999", 4, 4}, CountCase{nullptr, 0, 1},
                      CountCase{nullptr, 5000, 1024}));

TEST(ThreadCount, TheProcessMayUseAtLeastOneCpu) {
  EXPECT_GE(usable_cpus(), 1);
  EXPECT_GE(default_thread_count(), 1);
}

TEST(WorkerPool, EveryWorkerRunsEachTaskOnce) {
  for (int threads : {1, 2, 3, 8}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(threads));
      pool.run([&](int w) { seen[static_cast<std::size_t>(w)].fetch_add(1); });
      for (int w = 0; w < threads; ++w) EXPECT_EQ(seen[w].load(), 1) << threads << " " << w;
    }
  }
}

TEST(WorkerPool, AWorkersExceptionReachesTheCallerAndThePoolGoesOn) {
  WorkerPool pool(4);
  for (int failing : {0, 2}) {
    EXPECT_THROW(pool.run([&](int w) {
      if (w == failing) throw std::runtime_error("worker failed");
    }),
                 std::runtime_error);
  }
  std::atomic<int> ran{0};
  pool.run([&](int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace norv
