#pragma once
// What the Monte Carlo tests share: their data sets estimated as many at a time as there
// are CPUs, and the sample mean and standard deviation of what they give.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace norv_test {

// Calls work(i) for i = 0 .. n-1, as many at once as there are CPUs; what an exception of
// work(i) says is failures[i] ("" for none).
inline std::vector<std::string> for_each_in_parallel(int n, const std::function<void(int)>& work) {
  std::vector<std::string> failures(static_cast<std::size_t>(n));
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  const unsigned cpus = std::max(1U, std::thread::hardware_concurrency());
  for (unsigned w = 0; w < std::min<unsigned>(cpus, static_cast<unsigned>(n)); ++w) {
    workers.emplace_back([&] {
      for (int i = next++; i < n; i = next++) {
        try {
          work(i);
        } catch (const std::exception& e) {  // a table without a column, a field not a number
          failures[static_cast<std::size_t>(i)] = e.what();
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return failures;
}

inline double mean(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

// With the divisor n - 1.
inline double standard_deviation(const std::vector<double>& v) {
  const double m = mean(v);
  double s = 0.0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

}  // namespace norv_test
