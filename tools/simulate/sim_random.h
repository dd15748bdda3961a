#pragma once
// Random numbers of the data simulator. Everything here is built from integer arithmetic
// and the four IEEE operations plus sqrt (all correctly rounded), so a seed gives the same
// data set on every platform; std::normal_distribution and the libm log are avoided on
// purpose, their results differ between standard libraries.
#include <cstdint>

namespace norv::sim {

// SplitMix64 (Steele, Lea and Flood 2014): a 64-bit counter passed through a mixing
// function. Period 2^64, passes BigCrush; ample for simulated data sets.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in the open interval (0, 1): 53 random bits, centred in their cell.
  double uniform();
  // Standard normal, by inversion of a uniform (AS 241).
  double normal();

 private:
  std::uint64_t state_;
};

// Natural logarithm of a positive finite x, from the atanh series on a reduced argument.
double log_portable(double x);

// Inverse of the standard normal distribution function for p in (0, 1):
// Wichura's algorithm AS 241 (PPND16), relative accuracy about 1e-16.
double normal_quantile(double p);

}  // namespace norv::sim
