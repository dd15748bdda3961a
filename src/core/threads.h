#pragma once
// How many threads the likelihood uses, and the pool that runs them. The observations of
// an evaluation are independent once the covariance factor is known; the threads only
// share out the work, so the objective is the same bits for any number of them.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace norv {

// Most threads a run may ask for.
inline constexpr int kMaxThreads = 1024;

// The CPUs this process may run on (sched_getaffinity: respects taskset and a cluster's
// allocation); at least 1.
int usable_cpus();

// The program's default thread count: every usable CPU, at most kMaxThreads. (The command
// line's --threads and NORV_THREADS replace it.)
int default_thread_count();

// A fixed set of threads kept for the life of the pool. run() hands the same task to every
// worker (the caller is worker 0) and returns when all have finished it; an exception
// thrown by a worker reaches the caller of run().
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  void run(const std::function<void(int worker)>& task);

 private:
  void loop(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* task_ = nullptr;
  unsigned long generation_ = 0;
  int running_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace norv
