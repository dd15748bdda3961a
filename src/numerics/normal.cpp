#include "numerics/normal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "numerics/lanes.h"

namespace norv {

namespace {

// Four doubles processed together. The scalar members run the same code on a broadcast
// value and take lane 0, so scalar and vector results are identical bit for bit whatever
// the compiler does with the lanes. exp and log are computed here (Cody-Waite reduction
// and polynomials) rather than by the C library, whose scalar and vector versions may
// round differently.
using namespace lanes;

// exp(x) for x in [-700, 0].
inline v4d exp_neg(v4d x) {
  const double shifter = 0x1.8p52;
  const v4d t = x * splat(1.4426950408889634074) + splat(shifter);
  const v4d kd = t - splat(shifter);
  const v4d r =
      (x - kd * splat(6.93147180369123816490e-01)) - kd * splat(1.90821492927058770002e-10);
  v4d p = splat(1.0 / 6227020800.0);
  p = p * r + splat(1.0 / 479001600.0);
  p = p * r + splat(1.0 / 39916800.0);
  p = p * r + splat(1.0 / 3628800.0);
  p = p * r + splat(1.0 / 362880.0);
  p = p * r + splat(1.0 / 40320.0);
  p = p * r + splat(1.0 / 5040.0);
  p = p * r + splat(1.0 / 720.0);
  p = p * r + splat(1.0 / 120.0);
  p = p * r + splat(1.0 / 24.0);
  p = p * r + splat(1.0 / 6.0);
  p = p * r + splat(0.5);
  p = p * r + splat(1.0);
  p = p * r + splat(1.0);
  const v4u bits = (reinterpret_cast<v4u>(t) + 1023) << 52;
  return p * reinterpret_cast<v4d>(bits);
}

// Natural logarithm of a positive normal number.
inline v4d log_pos(v4d q) {
  const std::uint64_t sqrt_half = 0x3fe6a09e667f3bcdULL;
  const v4u ix = reinterpret_cast<v4u>(q) + (0x3ff0000000000000ULL - sqrt_half);
  const v4u ebits = (ix >> 52) | 0x4330000000000000ULL;
  const v4d kd = (reinterpret_cast<v4d>(ebits) - splat(0x1p52)) - splat(1023.0);
  const v4d m = reinterpret_cast<v4d>((ix & 0x000fffffffffffffULL) + sqrt_half);
  const v4d f = m - splat(1.0);
  const v4d s = f / (splat(2.0) + f);
  const v4d z = s * s;
  v4d p = splat(1.0 / 25.0);
  p = p * z + splat(1.0 / 23.0);
  p = p * z + splat(1.0 / 21.0);
  p = p * z + splat(1.0 / 19.0);
  p = p * z + splat(1.0 / 17.0);
  p = p * z + splat(1.0 / 15.0);
  p = p * z + splat(1.0 / 13.0);
  p = p * z + splat(1.0 / 11.0);
  p = p * z + splat(1.0 / 9.0);
  p = p * z + splat(1.0 / 7.0);
  p = p * z + splat(1.0 / 5.0);
  p = p * z + splat(1.0 / 3.0);
  const v4d r = s + s;
  const v4d logm = r + r * z * p;
  return kd * splat(6.93147180369123816490e-01) + (logm + kd * splat(1.90821492927058770002e-10));
}

inline v4d sqrt4(v4d a) {
  v4d r;
  for (int i = 0; i < 4; ++i) r[i] = std::sqrt(a[i]);
  return r;
}

// AS 66. Each branch is evaluated only when some lane needs it.
inline v4d phi4(v4d x) {
  const v4i absmask = ~(v4i{} + std::numeric_limits<std::int64_t>::min());
  const v4d z = reinterpret_cast<v4d>(reinterpret_cast<v4i>(x) & absmask);
  const v4d y = x * x * splat(0.5);
  const v4i in_centre = z < splat(1.28);
  const v4i in_tail = (z < splat(12.7)) & ~in_centre;  // false for NaN
  v4d e = splat(0.0);
  if (any(in_tail)) {
    const v4d yc = blend(y < splat(700.0), y, splat(700.0));
    const v4d den =
        (z - splat(3.8052e-8)) +
        splat(1.00000615302) /
            ((z + splat(0.000398064794)) +
             splat(1.98615381364) /
                 ((z - splat(0.151679116635)) +
                  splat(5.29330324926) /
                      ((z + splat(4.8385912808)) -
                       splat(15.1508972451) / ((z + splat(0.742380924027)) +
                                               splat(30.789933034) / (z + splat(3.99019417011))))));
    const v4d tail = splat(0.398942280385) * exp_neg(-yc) / den;
    e = blend(in_tail, tail, e);
  }
  if (any(in_centre)) {
    const v4d centre =
        splat(0.5) -
        z * (splat(0.398942280444) -
             splat(0.399903438504) * y /
                 ((y + splat(5.75885480458)) -
                  splat(29.8213557808) / ((y + splat(2.62433121679)) +
                                          splat(48.6959930692) / (y + splat(5.92885724438)))));
    e = blend(in_centre, centre, e);
  }
  return blend(x > splat(0.0), splat(1.0) - e, e);
}

// AS 70 with the lower clamp at 1e-300.
inline v4d phiinv4(v4d p) {
  v4d q = blend(p > splat(0.5), splat(1.0) - p, p);
  q = blend(q < splat(1e-300), splat(1e-300), q);
  const v4i nan = p != p;
  q = blend(nan, splat(0.5), q);
  const v4d t = sqrt4(splat(-2.0) * log_pos(q));
  const v4d num =
      splat(-0.322232431088) +
      t * (splat(-1.0) + t * (splat(-0.342242088547) +
                              t * (splat(-0.0204231210245) + t * splat(-0.0000453642210148))));
  const v4d den =
      splat(0.099348462606) +
      t * (splat(0.588581570495) +
           t * (splat(0.531103462366) + t * (splat(0.10353775285) + t * splat(0.0038560700634))));
  const v4d xv = t + num / den;
  v4d r = blend(p > splat(0.5), xv, -xv);
  r = blend(p == splat(0.5), splat(0.0), r);
  return blend(nan, p, r);
}

template <v4d (*K)(v4d)>
void apply(std::span<const double> in, std::span<double> out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  // Two independent vectors per pass: their chains overlap, hiding the latency of the
  // divisions and the square root.
  for (; i + 8 <= n; i += 8) {
    const v4d r0 = K(load(in.data() + i));
    const v4d r1 = K(load(in.data() + i + 4));
    store(out.data() + i, r0);
    store(out.data() + i + 4, r1);
  }
  for (; i + 4 <= n; i += 4) store(out.data() + i, K(load(in.data() + i)));
  if (i < n) {
    double buf[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = i; j < n; ++j) buf[j - i] = in[j];
    const v4d r = K(load(buf));
    for (std::size_t j = i; j < n; ++j) out[j] = r[j - i];
  }
}

}  // namespace

double cdfn0d(double x) {
  return phi4(splat(x))[0];
}

void cdfn1d(std::span<const double> x, std::span<double> out) {
  apply<phi4>(x, out);
}

std::vector<double> cdfn1d(std::span<const double> x) {
  std::vector<double> r(x.size());
  cdfn1d(x, r);
  return r;
}

std::vector<double> cdfn2d(std::span<const double> x) {
  return cdfn1d(x);
}

float cdfn0(float x) {
  return static_cast<float>(cdfn0d(x));
}

std::vector<float> cdfn1(std::span<const float> x) {
  std::vector<double> d(x.begin(), x.end());
  cdfn1d(d, d);
  return std::vector<float>(d.begin(), d.end());
}

std::vector<float> cdfn2(std::span<const float> x) {
  return cdfn1(x);
}

double cdfinvn0d(double p) {
  return phiinv4(splat(p))[0];
}

void cdfinvn1d(std::span<const double> p, std::span<double> out) {
  apply<phiinv4>(p, out);
}

std::vector<double> cdfinvn1d(std::span<const double> p) {
  std::vector<double> r(p.size());
  cdfinvn1d(p, r);
  return r;
}

std::vector<double> cdfinvn2d(std::span<const double> p) {
  return cdfinvn1d(p);
}

std::vector<float> cdfinvn1(std::span<const float> p) {
  constexpr float p0 = -0.322232431088f, p1 = -1.0f, p2 = -0.342242088547f, p3 = -0.0204231210245f,
                  p4 = -0.0000453642210148f;
  constexpr float q0 = 0.099348462606f, q1 = 0.588581570495f, q2 = 0.531103462366f,
                  q3 = 0.10353775285f, q4 = 0.0038560700634f;
  std::vector<float> r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const float pi = p[i];
    const float q = pi > 0.5f ? 1.0f - pi : pi;
    float x;
    if (!(q > 0.0f)) {
      // No clamp in single precision: the ends map to the infinities.
      x = std::numeric_limits<float>::infinity();
    } else {
      const float t = std::sqrt(-2.0f * std::log(q));
      x = t + (p0 + t * (p1 + t * (p2 + t * (p3 + t * p4)))) /
                  (q0 + t * (q1 + t * (q2 + t * (q3 + t * q4))));
    }
    r[i] = pi == 0.5f ? 0.0f : (pi > 0.5f ? x : -x);
  }
  return r;
}

float cdfinvn0(float p) {
  const float a[1] = {p};
  return cdfinvn1(a)[0];
}

std::vector<float> cdfinvn2(std::span<const float> p) {
  return cdfinvn1(p);
}

double pdfnd0(double x) {
  return std::exp(-0.5 * x * x) / 2.5066282746310002;
}

std::vector<double> pdfnd1(std::span<const double> x) {
  std::vector<double> r(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) r[i] = pdfnd0(x[i]);
  return r;
}

std::vector<double> pdfnd2(std::span<const double> x) {
  return pdfnd1(x);
}

float pdfns0(float x) {
  const long double a = static_cast<long double>(x) * x * -0.5L;
  return static_cast<float>(std::exp(a)) / 2.5066283f;
}

std::vector<float> pdfns1(std::span<const float> x) {
  std::vector<float> r(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) r[i] = pdfns0(x[i]);
  return r;
}

std::vector<float> pdfns2(std::span<const float> x) {
  return pdfns1(x);
}

}  // namespace norv
