/*
 * Counts the CPUs open to the process and runs one task at a time on a fixed set of threads. run()
 * publishes the task with a new generation number, works as worker 0, then waits for the last
 * worker's signal. One mutex guards the state they share.
 */
#include "core/threads.h"

#include <sched.h>

namespace norv {

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n >= 1) return n;
  }
  // The standard lets this return 0 when the count is unknown, hence the floor of 1.
  const unsigned hw = std::thread::hardware_concurrency();
  return hw >= 1 ? static_cast<int>(hw) : 1;
}

int default_thread_count() {
  const int cpus = usable_cpus();
  return cpus <= kMaxThreads ? cpus : kMaxThreads;
}

WorkerPool::WorkerPool(int threads) {
  // A request for 4 starts workers 1 to 3; 1 or less starts none.
  const int extra = threads > 1 ? threads - 1 : 0;
  threads_.reserve(static_cast<std::size_t>(extra));
  for (int w = 1; w <= extra; ++w) threads_.emplace_back([this, w] { loop(w); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::run(const std::function<void(int)>& task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    running_ = static_cast<int>(threads_.size());
    error_ = nullptr;
    ++generation_;
  }
  start_.notify_all();
  std::exception_ptr mine;
  try {
    task(0);
  } catch (...) {
    // Held until the workers finish, since unwinding now could destroy the task they are still
    // calling.
    mine = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  task_ = nullptr;
  if (mine) std::rethrow_exception(mine);
  if (error_) std::rethrow_exception(error_);
}

void WorkerPool::loop(int worker) {
  unsigned long seen = 0;
  for (;;) {
    const std::function<void(int)>* task = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The generation test catches a task published before this wait began and stops a worker
      // repeating one.
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      task = task_;
    }
    std::exception_ptr error;
    try {
      (*task)(worker);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The first worker error stored wins; later ones are dropped.
      if (error && !error_) error_ = error;
      if (--running_ == 0) done_.notify_one();
    }
  }
}

}  // namespace norv
