/*
 * Checks that the default thread count lies between 1 and kMaxThreads, and that a WorkerPool runs
 * each task once per worker, also after a task has thrown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/threads.h"

namespace norv {
namespace {

TEST(ThreadCount, TheProcessMayUseAtLeastOneCpu) {
  EXPECT_GE(usable_cpus(), 1);
  EXPECT_GE(default_thread_count(), 1);
  EXPECT_LE(default_thread_count(), kMaxThreads);
}

TEST(WorkerPool, EveryWorkerRunsEachTaskOnce) {
  for (int threads : {1, 2, 3, 8}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    // Many rounds on one pool test its reuse; seen is local to the round and read straight after
    // run, which must therefore have waited for the workers.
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
  // A count of 4 shows that neither exception cost the pool a worker.
  std::atomic<int> ran{0};
  pool.run([&](int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace norv
