#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/threads.h"

namespace norv {
namespace {

// The CPUs the process may run on, not those the machine has: with the affinity narrowed
// (as taskset and a cluster's allocation do) to one CPU, to two, and back to all it had, the
// count and the default number of threads follow it.
TEST(ThreadCount, FollowsTheCpusTheProcessMayRunOn) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int n = CPU_COUNT(&all);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cpus.size()) < 2; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (std::size_t k = 1; k <= cpus.size(); ++k) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < k; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(usable_cpus(), static_cast<int>(k));
    EXPECT_EQ(default_thread_count(), static_cast<int>(k));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cpus(), n);
  EXPECT_EQ(default_thread_count(), std::min(n, kMaxThreads));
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

// Tasks back to back (the workers still spinning for the next) and after pauses long enough
// for them to fall asleep: every task runs on every worker once, and run() returns only
// when all have finished it.
TEST(WorkerPool, TasksBackToBackAndAfterPausesEachRunOncePerWorker) {
  WorkerPool pool(6);
  std::vector<int> count(6, 0);
  for (int round = 0; round < 400; ++round) {
    if (round % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<int> finished{0};
    pool.run([&](int w) {
      ++count[static_cast<std::size_t>(w)];
      if (w == 3 && round % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      finished.fetch_add(1);
    });
    ASSERT_EQ(finished.load(), 6) << "round " << round;
  }
  for (int c : count) EXPECT_EQ(c, 400);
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
