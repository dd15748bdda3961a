/*
 * Turns a 64-bit seed into uniform and normal numbers. Each call of next advances the single state
 * word; uniform scales its upper bits, and normal passes one uniform through normal_quantile,
 * which calls log_portable in the tails. The order of calls on a generator therefore decides which
 * number each caller gets.
 */
#include "sim_random.h"

#include <cmath>

#ifdef __clang__
// Keep a*b+c as two rounded operations so that results match across compilers.
#pragma clang fp contract(off)
#endif

namespace norv::sim {

// The increment is odd, so the wrapping counter visits all 2^64 states before it repeats. The
// xor-shifts and the multiplications by odd constants can each be undone, so different states give
// different outputs.
std::uint64_t SplitMix64::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The shift keeps the upper 53 bits. The added 0.5 keeps the result above zero: an integer of 0
// gives 2^-54, whose logarithm is finite when normal needs it.
double SplitMix64::uniform() {
  constexpr double kTwoPowMinus53 = 1.0 / 9007199254740992.0;
  return (static_cast<double>(next() >> 11) + 0.5) * kTwoPowMinus53;
}

// Uses exactly one uniform per normal, with no rejection loop, so the number of steps of the
// stream does not depend on the values drawn.
double SplitMix64::normal() {
  return normal_quantile(uniform());
}

double log_portable(double x) {
  // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); frexp and the scaling by 2 are exact.
  int e = 0;
  double m = std::frexp(x, &e);
  // frexp returns m in [0.5, 1); doubling the small ones centres m around 1. For x = 8 it gives
  // 0.5 and e = 4, which become 1 and 3, so s is 0 and the result is 3 ln 2.
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    --e;
  }
  // log m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), |s| <= 0.1716, so s^2 <= 0.0295 and
  // 14 terms leave a truncation error far below one unit in the last place.
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double sum = 0.0;
  // Horner's scheme from the smallest term up: the 13 passes for k = 27 down to 3 and the leading
  // 1 below make the 14 terms.
  for (int k = 27; k >= 3; k -= 2) sum = (sum + 1.0 / k) * s2;
  const double log_m = 2.0 * s * (1.0 + sum);
  // ln 2 split into a head with few bits (exact when multiplied by e) and a tail.
  constexpr double kLn2Hi = 6.93147180369123816490e-01;
  constexpr double kLn2Lo = 1.90821492927058770002e-10;
  const double de = static_cast<double>(e);
  return de * kLn2Hi + (log_m + de * kLn2Lo);
}

double normal_quantile(double p) {
  const double q = p - 0.5;
  // The central range is p from 0.075 to 0.925. As 0.180625 is 0.425 squared, r runs from 0 at its
  // edges to 0.180625 at p = 0.5, where q = 0 makes the result 0.
  if (std::fabs(q) <= 0.425) {
    const double r = 0.180625 - q * q;
    const double num =
        ((((((2509.0809287301226727 * r + 33430.575583588128105) * r + 67265.770927008700853) * r +
            45921.953931549871457) *
               r +
           13731.693765509461125) *
              r +
          1971.5909503065514427) *
             r +
         133.14166789178437745) *
            r +
        3.387132872796366608;
    const double den =
        ((((((5226.495278852545925 * r + 28729.085735721942674) * r + 39307.89580009271061) * r +
            21213.794301586595867) *
               r +
           5394.1960214247511077) *
              r +
          687.1870074920579083) *
             r +
         42.313330701600911252) *
            r +
        1.0;
    return q * num / den;
  }
  // Both tails use the smaller tail probability, and the sign is put back at the end. For p =
  // 0.025, r becomes about 1.92, the first branch applies, and the result is about -1.96.
  double r = q < 0.0 ? p : 1.0 - p;
  r = std::sqrt(-log_portable(r));
  double value = 0.0;
  if (r <= 5.0) {
    r -= 1.6;
    const double num = ((((((7.7454501427834140764e-4 * r + 0.0227238449892691845833) * r +
                            0.24178072517745061177) *
                               r +
                           1.27045825245236838258) *
                              r +
                          3.64784832476320460504) *
                             r +
                         5.7694972214606914055) *
                            r +
                        4.6303378461565452959) *
                           r +
                       1.42343711074968357734;
    const double den = ((((((1.05075007164441684324e-9 * r + 5.475938084995344946e-4) * r +
                            0.0151986665636164571966) *
                               r +
                           0.14810397642748007459) *
                              r +
                          0.68976733498510000455) *
                             r +
                         1.6763848301838038494) *
                            r +
                        2.05319162663775882187) *
                           r +
                       1.0;
    value = num / den;
  } else {
    // Reached when the tail probability is below exp(-25), about 1.4e-11. The smallest value of
    // uniform, 2^-54, gives r of about 6.12 before this shift.
    r -= 5.0;
    const double num = ((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r +
                            0.0012426609473880784386) *
                               r +
                           0.026532189526576123093) *
                              r +
                          0.29656057182850489123) *
                             r +
                         1.7848265399172913358) *
                            r +
                        5.4637849111641143699) *
                           r +
                       6.6579046435011037772;
    const double den = ((((((2.04426310338993978564e-15 * r + 1.4215117583164458887e-7) * r +
                            1.8463183175100546818e-5) *
                               r +
                           7.868691311456132591e-4) *
                              r +
                          0.0148753612908506148525) *
                             r +
                         0.13692988092273580531) *
                            r +
                        0.59983220655588793769) *
                           r +
                       1.0;
    value = num / den;
  }
  return q < 0.0 ? -value : value;
}

}  // namespace norv::sim
