/*
 * Computes factorials and binomial coefficients in 32-bit arithmetic, singly or element by
 * element. Coefficients are built from three factorials, and all products and quotients go through
 * two helpers that give overflow and division by zero a defined result.
 */
#include "numerics/combinatorics.h"

#include <algorithm>
#include <limits>

namespace norv {

namespace {

// Products wrap as 32-bit integers would; values stay exact up to 12!.
std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
  // Unsigned multiplication wraps modulo 2^32, where signed overflow would be undefined; 12! times
  // 13 gives 1932053504.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// A wrapped factorial can make the divisor 0, and the minimum divided by -1 does not fit in 32
// bits; both would be undefined in a plain division.
std::int32_t checked_div(std::int32_t num, std::int32_t den) {
  if (den == 0) return 0;
  if (den == -1 && num == std::numeric_limits<std::int32_t>::min()) return num;
  return num / den;
}

}  // namespace

std::int32_t factorial0(std::int32_t n) {
  std::int32_t f = 1;
  // Once the wrapped product reaches 0 (from 34! on) it stays there.
  for (std::int64_t j = 2; j <= n && f != 0; ++j) f = wrap_mul(f, static_cast<std::int32_t>(j));
  return f;
}

std::vector<std::int32_t> factorial1(std::span<const std::int32_t> v) {
  std::vector<std::int32_t> out(v.size(), 1);
  if (v.empty()) return out;
  // One sweep up to the largest entry serves all elements, each multiplied only while j is within
  // its own value: {3, 5} gives {6, 120}.
  const std::int32_t top = *std::max_element(v.begin(), v.end());
  for (std::int32_t j = 2; j <= top; ++j) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] >= j) out[i] = wrap_mul(out[i], j);
    }
  }
  return out;
}

std::int32_t nchoosek0(std::int32_t n, std::int32_t k) {
  // Subtracting in 64 bits avoids signed overflow before narrowing.
  const std::int32_t nk = static_cast<std::int32_t>(static_cast<std::int64_t>(n) - k);
  return checked_div(factorial0(n), wrap_mul(factorial0(k), factorial0(nk)));
}

std::vector<std::int32_t> nchoosek1(std::span<const std::int32_t> n,
                                    std::span<const std::int32_t> k) {
  // Extra elements of the longer input are ignored.
  const std::size_t len = std::min(n.size(), k.size());
  std::vector<std::int32_t> diff(len);
  for (std::size_t i = 0; i < len; ++i) {
    diff[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(n[i]) - k[i]);
  }
  const std::vector<std::int32_t> fn = factorial1(n.first(len));
  const std::vector<std::int32_t> fk = factorial1(k.first(len));
  const std::vector<std::int32_t> fd = factorial1(diff);
  std::vector<std::int32_t> out(len);
  for (std::size_t i = 0; i < len; ++i) out[i] = checked_div(fn[i], wrap_mul(fk[i], fd[i]));
  return out;
}

}  // namespace norv
