/*
 * Steps a 64-bit counter and scrambles it into uniforms strictly between 0 and 1, so that the
 * logarithm in normal() stays finite; one normal takes two steps of the state.
 */
#include "support/test_random.h"

#include <cmath>

namespace norv_test {

double TestRandom::uniform() {
  return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
}

double TestRandom::normal() {
  const double u1 = uniform(), u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::uint64_t TestRandom::next() {
  std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace norv_test
