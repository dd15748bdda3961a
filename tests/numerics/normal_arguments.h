#pragma once
// Arguments of the normal functions for the tests that pin their values: the central range,
// both tails, both sides of every branch switch and clamp, and the edges (0, 1, signed
// zeros, subnormals, infinities, NaN, values outside [0, 1]); a fixed generator.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace norv::test {

class Splitmix {
 public:
  explicit Splitmix(std::uint64_t seed) : s_(seed) {}
  double uniform() {  // in (0, 1)
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }

 private:
  std::uint64_t s_;
};

// Each value with its nearest neighbours below and above.
inline void around(std::vector<double>& v, double x) {
  v.push_back(std::nextafter(x, -std::numeric_limits<double>::infinity()));
  v.push_back(x);
  v.push_back(std::nextafter(x, std::numeric_limits<double>::infinity()));
}

inline std::vector<double> phi_arguments() {
  Splitmix g(101);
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
  Splitmix g(202);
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

}  // namespace norv::test
