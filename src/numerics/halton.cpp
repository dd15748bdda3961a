#include "numerics/halton.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace norv {

std::vector<int> find_primes(int n) {
  std::vector<int> primes;
  if (n < 1) return primes;
  primes.reserve(static_cast<std::size_t>(n));
  primes.push_back(2);
  for (int c = 3; static_cast<int>(primes.size()) < n; ++c) {
    bool prime = true;
    for (int p : primes) {
      if (c % p == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes.push_back(c);
  }
  return primes;
}

std::vector<double> halton_sequence(int n, int s) {
  if (n <= 0 || s < 2) return {};
  // Number of base-s digits needed for 0 .. n: the smallest k with s^k >= n + 1. The
  // logarithm ratio can land a hair below an exact integer; the loop corrects that.
  int k = static_cast<int>(
      std::ceil(std::log(static_cast<double>(n) + 1.0) / std::log(static_cast<double>(s))));
  std::int64_t sk = 1;
  for (int i = 0; i < k; ++i) sk *= s;
  while (sk < static_cast<std::int64_t>(n) + 1) {
    sk *= s;
    ++k;
  }

  // Block construction: after digit position i the buffer holds the radical inverses of
  // 0 .. s^i - 1; each new digit j appends the held block shifted by j / s^i.
  std::vector<double> buf(static_cast<std::size_t>(sk) + 1, 0.0);
  std::size_t t = 1;
  std::int64_t power = 1;
  for (int i = 1; i <= k; ++i) {
    power *= s;
    for (int j = 1; j < s; ++j) {
      const double shift = static_cast<double>(j) / static_cast<double>(power);
      const std::size_t base = t * static_cast<std::size_t>(j);
      for (std::size_t q = 0; q < t; ++q) buf[base + q] = buf[q] + shift;
    }
    t *= static_cast<std::size_t>(s);
  }
  return std::vector<double>(buf.begin() + 1, buf.begin() + 1 + n);
}

std::vector<double> hmat(int n, int d) {
  if (n <= 0 || d <= 0) return {};
  const std::vector<int> p = find_primes(d);
  const int skip = std::max(p.back(), 10);
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> h(nn * static_cast<std::size_t>(d));
  for (int j = 0; j < d; ++j) {
    const std::vector<double> seq = halton_sequence(n + skip, p[static_cast<std::size_t>(j)]);
    std::copy(seq.begin() + skip, seq.begin() + skip + n,
              h.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(j) * nn));
  }
  return h;
}

std::vector<double> rhalt(int n, int d, double r) {
  std::vector<double> h = hmat(n, d);
  for (double& v : h) {
    v += r;
    // A sum of exactly 1 stays 1, so every element lies in (0, 1].
    if (v > 1.0) v -= 1.0;
  }
  return h;
}

}  // namespace norv
