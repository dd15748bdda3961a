#pragma once
// A small deterministic generator (splitmix64) for the tests' data, draws and arguments: the
// same numbers on every machine and in every build.
#include <cstdint>

namespace norv_test {

class TestRandom {
 public:
  explicit TestRandom(std::uint64_t seed) : s_(seed) {}
  double uniform();  // in (0, 1)
  double normal();   // Box-Muller

 private:
  std::uint64_t next();
  std::uint64_t s_;
};

}  // namespace norv_test
