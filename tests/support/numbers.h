#pragma once
// What the numerical tests share: the normal distribution function by the C library (the
// reference the program's own approximation is held against), uniform draws laid out as a
// run keeps them, and comparison bit for bit.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

namespace norv_test {

// The standard normal distribution function, from erfc.
inline double Phi(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// m x nsim draws in (0, 1], column by column as the run keeps them, from a fixed generator.
inline std::vector<double> uniform_draws(int m, int nsim, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  std::vector<double> u(static_cast<std::size_t>(m) * static_cast<std::size_t>(nsim));
  for (double& e : u) e = 1.0 - d(gen);
  return u;
}

// Whether two reals, or two vectors of them, are the same bits (a NaN equals itself, 0.0 and
// -0.0 differ).
inline bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0);
}

}  // namespace norv_test
