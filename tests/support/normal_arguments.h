#pragma once
// Arguments of the normal functions for the tests that pin their values: the central range,
// both tails, both sides of every branch switch and clamp, and the edges (0, 1, signed
// zeros, subnormals, infinities, NaN, values outside [0, 1]); a fixed generator.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/test_random.h"

namespace norv_test {

// Each value with its nearest neighbours below and above.
inline void around(std::vector<double>& v, double x) {
  v.push_back(std::nextafter(x, -std::numeric_limits<double>::infinity()));
  v.push_back(x);
  v.push_back(std::nextafter(x, std::numeric_limits<double>::infinity()));
}

inline std::vector<double> phi_arguments() {
  TestRandom g(101);
  std::vector<double> v;
  for (int i = 0; i < 20000; ++i) v.push_back(28.0 * g.uniform() - 14.0);
  for (int i = 0; i < 4000; ++i) v.push_back(2.56 * g.uniform() - 1.28);  // central branch
  for (double x : {0.0, 1.28, -1.28, 12.7, -12.7, 8.3, -8.3, 37.5, -37.5}) around(v, x);
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {-0.0, 1e-310, -1e-310, 1e300, -1e300, inf, -inf, 2147483647.0, -2147483647.0,
                   std::numeric_limits<double>::quiet_NaN()})
    v.push_back(x);
  return v;
}

inline std::vector<double> phiinv_arguments() {
  TestRandom g(202);
  std::vector<double> v;
  for (int i = 0; i < 20000; ++i) v.push_back(g.uniform());
  for (int i = 0; i < 4000; ++i) {
    const double t = std::pow(10.0, -310.0 * g.uniform());  // both tails, to below the clamp
    v.push_back(t);
    v.push_back(1.0 - t);
  }
  for (double x : {0.5, 1e-300, 1e-20, 0.975, 0.025, 1.0 - 1e-16, 1.0}) around(v, x);
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.0, -0.0, 1.0, 5e-324, 2.2250738585072014e-308, -1.0, 2.0, inf, -inf,
                   std::numeric_limits<double>::quiet_NaN()})
    v.push_back(x);
  return v;
}

// FNV-1a over the bit patterns of the values.
inline std::uint64_t bits_hash(const std::vector<double>& v) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (double x : v) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    for (int k = 0; k < 8; ++k) {
      h ^= (b >> (8 * k)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  return h;
}

}  // namespace norv_test
