#include "numerics/normal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace norv {

namespace {

// Doubles processed in vectors of N lanes (N = 4 here). Every operation is exact or
// correctly rounded per lane, so a value does not depend on N, nor on how the compiler maps
// the lanes onto the machine's registers: the scalar members run the same code on a
// broadcast value and take lane 0, so scalar and vector results are identical bit for bit.
// exp and log are computed here (Cody-Waite reduction and polynomials) rather than by the
// C library, whose scalar and vector versions may round differently.
template <int N>
struct Lanes;
#define NORV_LANES(N)                                              \
  template <>                                                      \
  struct Lanes<N> {                                                \
    typedef double d __attribute__((vector_size(8 * (N))));        \
    typedef std::int64_t i __attribute__((vector_size(8 * (N))));  \
    typedef std::uint64_t u __attribute__((vector_size(8 * (N)))); \
  };
NORV_LANES(4)
#undef NORV_LANES

template <class V>
inline V vsplat(double a) {
  return V{} + a;
}
template <class V, class M>
inline V vblend(M mask, V a, V b) {
  return reinterpret_cast<V>((reinterpret_cast<M>(a) & mask) | (reinterpret_cast<M>(b) & ~mask));
}
template <class M>
inline bool vany(M m) {
  constexpr int n = sizeof(M) / sizeof(std::int64_t);
  std::int64_t r = 0;
  for (int l = 0; l < n; ++l) r |= m[l];
  return r != 0;
}

// exp(x) for x in [-700, 0].
template <int N>
inline typename Lanes<N>::d exp_neg(typename Lanes<N>::d x) {
  using V = typename Lanes<N>::d;
  using U = typename Lanes<N>::u;
  const double shifter = 0x1.8p52;
  const V t = x * 1.4426950408889634074 + shifter;
  const V kd = t - shifter;
  const V r = (x - kd * 6.93147180369123816490e-01) - kd * 1.90821492927058770002e-10;
  V p = vsplat<V>(1.0 / 6227020800.0);
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const U bits = (reinterpret_cast<U>(t) + 1023) << 52;
  return p * reinterpret_cast<V>(bits);
}

// Natural logarithm of a positive normal number.
template <int N>
inline typename Lanes<N>::d log_pos(typename Lanes<N>::d q) {
  using V = typename Lanes<N>::d;
  using U = typename Lanes<N>::u;
  const std::uint64_t sqrt_half = 0x3fe6a09e667f3bcdULL;
  const U ix = reinterpret_cast<U>(q) + (0x3ff0000000000000ULL - sqrt_half);
  const U ebits = (ix >> 52) | 0x4330000000000000ULL;
  const V kd = (reinterpret_cast<V>(ebits) - 0x1p52) - 1023.0;
  const V m = reinterpret_cast<V>((ix & 0x000fffffffffffffULL) + sqrt_half);
  const V f = m - 1.0;
  const V s = f / (2.0 + f);
  const V z = s * s;
  V p = vsplat<V>(1.0 / 25.0);
  p = p * z + 1.0 / 23.0;
  p = p * z + 1.0 / 21.0;
  p = p * z + 1.0 / 19.0;
  p = p * z + 1.0 / 17.0;
  p = p * z + 1.0 / 15.0;
  p = p * z + 1.0 / 13.0;
  p = p * z + 1.0 / 11.0;
  p = p * z + 1.0 / 9.0;
  p = p * z + 1.0 / 7.0;
  p = p * z + 1.0 / 5.0;
  p = p * z + 1.0 / 3.0;
  const V r = s + s;
  const V logm = r + r * z * p;
  return kd * 6.93147180369123816490e-01 + (logm + kd * 1.90821492927058770002e-10);
}

template <int N>
inline typename Lanes<N>::d vsqrt(typename Lanes<N>::d a) {
  typename Lanes<N>::d r;
  for (int l = 0; l < N; ++l) r[l] = std::sqrt(a[l]);
  return r;
}

// AS 66. Each branch is evaluated only when some lane needs it.
template <int N>
inline typename Lanes<N>::d phi_lanes(typename Lanes<N>::d x) {
  using V = typename Lanes<N>::d;
  using I = typename Lanes<N>::i;
  const I absmask = ~(I{} + std::numeric_limits<std::int64_t>::min());
  const V z = reinterpret_cast<V>(reinterpret_cast<I>(x) & absmask);
  const V y = x * x * 0.5;
  const I in_centre = z < 1.28;
  const I in_tail = (z < 12.7) & ~in_centre;  // false for NaN
  V e = vsplat<V>(0.0);
  if (vany(in_tail)) {
    const V yc = vblend(y < 700.0, y, vsplat<V>(700.0));
    const V den =
        (z - 3.8052e-8) +
        1.00000615302 /
            ((z + 0.000398064794) +
             1.98615381364 /
                 ((z - 0.151679116635) +
                  5.29330324926 /
                      ((z + 4.8385912808) - 15.1508972451 / ((z + 0.742380924027) +
                                                             30.789933034 / (z + 3.99019417011)))));
    const V tail = 0.398942280385 * exp_neg<N>(-yc) / den;
    e = vblend(in_tail, tail, e);
  }
  if (vany(in_centre)) {
    const V centre =
        0.5 - z * (0.398942280444 - 0.399903438504 * y /
                                        ((y + 5.75885480458) -
                                         29.8213557808 / ((y + 2.62433121679) +
                                                          48.6959930692 / (y + 5.92885724438))));
    e = vblend(in_centre, centre, e);
  }
  return vblend(x > 0.0, 1.0 - e, e);
}

// AS 70 with the lower clamp at 1e-300.
template <int N>
inline typename Lanes<N>::d phiinv_lanes(typename Lanes<N>::d p) {
  using V = typename Lanes<N>::d;
  using I = typename Lanes<N>::i;
  V q = vblend(p > 0.5, 1.0 - p, p);
  q = vblend(q < 1e-300, vsplat<V>(1e-300), q);
  const I nan = p != p;
  q = vblend(nan, vsplat<V>(0.5), q);
  const V t = vsqrt<N>(-2.0 * log_pos<N>(q));
  const V num =
      -0.322232431088 +
      t * (-1.0 + t * (-0.342242088547 + t * (-0.0204231210245 + t * -0.0000453642210148)));
  const V den =
      0.099348462606 +
      t * (0.588581570495 + t * (0.531103462366 + t * (0.10353775285 + t * 0.0038560700634)));
  const V xv = t + num / den;
  V r = vblend(p > 0.5, xv, -xv);
  r = vblend(p == 0.5, vsplat<V>(0.0), r);
  return vblend(nan, p, r);
}

template <int N>
inline typename Lanes<N>::d load_lanes(const double* p) {
  typename Lanes<N>::d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int N>
inline void store_lanes(double* p, typename Lanes<N>::d v) {
  std::memcpy(p, &v, sizeof v);
}

// The kernel over a span: P independent 4-lane vectors per pass (their chains overlap,
// hiding the latency of the divisions, the square root and the polynomials), then what is
// left by single vectors, the last partial vector padded.
template <int P, template <int> class K>
void apply(std::span<const double> in, std::span<double> out) {
  using V = typename Lanes<4>::d;
  const std::size_t n = in.size();
  std::size_t i = 0;
  for (; i + 4 * P <= n; i += 4 * P) {
    V r[P];
#pragma GCC unroll 16
    for (int q = 0; q < P; ++q) r[q] = K<4>::f(load_lanes<4>(in.data() + i + 4 * q));
#pragma GCC unroll 16
    for (int q = 0; q < P; ++q) store_lanes<4>(out.data() + i + 4 * q, r[q]);
  }
  for (; i + 4 <= n; i += 4) store_lanes<4>(out.data() + i, K<4>::f(load_lanes<4>(in.data() + i)));
  if (i < n) {
    double buf[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = i; j < n; ++j) buf[j - i] = in[j];
    const V r = K<4>::f(load_lanes<4>(buf));
    for (std::size_t j = i; j < n; ++j) out[j] = r[j - i];
  }
}

template <int N>
struct PhiKernel {
  static typename Lanes<N>::d f(typename Lanes<N>::d x) { return phi_lanes<N>(x); }
};
template <int N>
struct PhiInvKernel {
  static typename Lanes<N>::d f(typename Lanes<N>::d p) { return phiinv_lanes<N>(p); }
};

// Vectors per pass of the vector members. More independent chains per pass (4 or 8, and
// 8-lane AVX-512 vectors) measured no faster on this program's arguments: the kernels are
// bound by the throughput of the divisions and the square root, not by their latency.
constexpr int kPass = 2;

thread_local NormalCallRecord* t_record = nullptr;

void note(std::span<const double> in, bool inverse) {
  t_record->args.insert(t_record->args.end(), in.begin(), in.end());
  t_record->lengths.push_back(static_cast<std::uint32_t>(in.size()));
  t_record->inverse.push_back(inverse ? 1 : 0);
}

}  // namespace

void record_normal_calls(NormalCallRecord* r) {
  t_record = r;
}

double cdfn0d(double x) {
  return phi_lanes<4>(vsplat<Lanes<4>::d>(x))[0];
}

void cdfn1d(std::span<const double> x, std::span<double> out) {
  if (t_record != nullptr) [[unlikely]]
    note(x, false);
  apply<kPass, PhiKernel>(x, out);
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
  return phiinv_lanes<4>(vsplat<Lanes<4>::d>(p))[0];
}

void cdfinvn1d(std::span<const double> p, std::span<double> out) {
  if (t_record != nullptr) [[unlikely]]
    note(p, true);
  apply<kPass, PhiInvKernel>(p, out);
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
