#include "numerics/normal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "numerics/lanes.h"

namespace norv {

namespace {

// Doubles processed in blocks of P vectors of 4 lanes, every operation applied to the
// whole block before the next: the block's independent chains then sit side by side in
// the instruction stream, which hides the latency of the divisions, the square root and
// the polynomials (the out-of-order window of the processor holds too few instructions to
// overlap whole chains written one after the other). Every operation is exact or correctly
// rounded per lane, so a value depends neither on P nor on how the compiler maps the lanes
// onto the machine's registers: the scalar members run a block of one vector on a
// broadcast value and take lane 0, and give the vector members' values bit for bit. exp
// and log are computed here (Cody-Waite reduction and polynomials) rather than by the C
// library, whose scalar and vector versions may round differently.
using lanes::v4d;
using lanes::v4i;
using lanes::v4u;
template <int P>
struct D {
  v4d v[P];
};
template <int P>
struct I {
  v4i v[P];
};
template <int P>
struct U {
  v4u v[P];
};
#define NORV_LANEWISE inline __attribute__((always_inline))
#define NORV_UNROLL _Pragma("GCC unroll 16")

template <int P>
NORV_LANEWISE D<P> operator+(D<P> a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] + b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator+(D<P> a, double b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] + b;
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator+(double a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a + b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator-(D<P> a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] - b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator-(D<P> a, double b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] - b;
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator-(double a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a - b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator*(D<P> a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] * b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator*(D<P> a, double b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] * b;
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator*(double a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a * b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator/(D<P> a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] / b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator/(D<P> a, double b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] / b;
  return r;
}

template <int P>
NORV_LANEWISE D<P> operator/(double a, D<P> b) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a / b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator+(U<P> a, U<P> b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] + b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator+(U<P> a, std::uint64_t b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] + b;
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator&(U<P> a, U<P> b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] & b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator&(U<P> a, std::uint64_t b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] & b;
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator|(U<P> a, U<P> b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] | b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator|(U<P> a, std::uint64_t b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] | b;
  return r;
}

template <int P>
NORV_LANEWISE I<P> operator&(I<P> a, I<P> b) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] & b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE I<P> operator|(I<P> a, I<P> b) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] | b.v[q];
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator<<(U<P> a, int b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] << b;
  return r;
}

template <int P>
NORV_LANEWISE U<P> operator>>(U<P> a, int b) {
  U<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] >> b;
  return r;
}

template <int P>
NORV_LANEWISE I<P> operator<(D<P> a, double b) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] < b;
  return r;
}

template <int P>
NORV_LANEWISE I<P> operator>(D<P> a, double b) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] > b;
  return r;
}

template <int P>
NORV_LANEWISE I<P> operator==(D<P> a, double b) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] == b;
  return r;
}

template <int P>
NORV_LANEWISE I<P> operator!=(D<P> a, D<P> b) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] != b.v[q];
  return r;
}
template <int P>
NORV_LANEWISE D<P> operator-(D<P> a) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = -a.v[q];
  return r;
}
template <int P>
NORV_LANEWISE I<P> operator~(I<P> a) {
  I<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = ~a.v[q];
  return r;
}
// The same bits seen as another lane type, vector by vector.
template <class To, class From, int P>
NORV_LANEWISE void reinterpret_lanes(const From (&a)[P], To (&r)[P]) {
  NORV_UNROLL for (int q = 0; q < P; ++q) r[q] = reinterpret_cast<To>(a[q]);
}
template <int P>
NORV_LANEWISE D<P> as_d(I<P> a) {
  D<P> r;
  reinterpret_lanes(a.v, r.v);
  return r;
}
template <int P>
NORV_LANEWISE D<P> as_d(U<P> a) {
  D<P> r;
  reinterpret_lanes(a.v, r.v);
  return r;
}
template <int P>
NORV_LANEWISE I<P> as_i(D<P> a) {
  I<P> r;
  reinterpret_lanes(a.v, r.v);
  return r;
}
template <int P>
NORV_LANEWISE U<P> as_u(D<P> a) {
  U<P> r;
  reinterpret_lanes(a.v, r.v);
  return r;
}
template <int P>
NORV_LANEWISE D<P> vsplat(double a) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = v4d{a, a, a, a};
  return r;
}
// Lanes of a where the mask is all ones, of b where it is zero (a bitwise select: the
// compiler keeps it branch-free, which a ?: would not guarantee).
template <int P>
NORV_LANEWISE D<P> vblend(I<P> mask, D<P> a, D<P> b) {
  return as_d((as_i(a) & mask) | (as_i(b) & ~mask));
}
template <int P>
NORV_LANEWISE bool vany(I<P> m) {
  v4i r = m.v[0];
  NORV_UNROLL for (int q = 1; q < P; ++q) r |= m.v[q];
  return (r[0] | r[1] | r[2] | r[3]) != 0;
}
template <int P>
NORV_LANEWISE D<P> vsqrt(D<P> a) {
  D<P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) for (int l = 0; l < 4; ++l) r.v[q][l] =
      std::sqrt(a.v[q][l]);
  return r;
}
template <int P>
NORV_LANEWISE D<P> load_lanes(const double* p) {
  // Vector by vector: one copy of the whole block would be split into pieces the loads of
  // the vectors cannot be forwarded from.
  D<P> v;
  NORV_UNROLL for (int q = 0; q < P; ++q) v.v[q] = lanes::load(p + 4 * q);
  return v;
}
template <int P>
NORV_LANEWISE void store_lanes(double* p, D<P> v) {
  NORV_UNROLL for (int q = 0; q < P; ++q) lanes::store(p + 4 * q, v.v[q]);
}

// exp(x) for x in [-700, 0].
template <int N>
NORV_LANEWISE D<N> exp_neg(D<N> x) {
  using V = D<N>;
  using VU = U<N>;
  const double shifter = 0x1.8p52;
  const V t = x * 1.4426950408889634074 + shifter;
  const V kd = t - shifter;
  const V r = (x - kd * 6.93147180369123816490e-01) - kd * 1.90821492927058770002e-10;
  V p = vsplat<N>(1.0 / 6227020800.0);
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
  const VU bits = (as_u(t) + 1023) << 52;
  return p * as_d(bits);
}

// Natural logarithm of a positive normal number.
template <int N>
NORV_LANEWISE D<N> log_pos(D<N> q) {
  using V = D<N>;
  using VU = U<N>;
  const std::uint64_t sqrt_half = 0x3fe6a09e667f3bcdULL;
  const VU ix = as_u(q) + (0x3ff0000000000000ULL - sqrt_half);
  const VU ebits = (ix >> 52) | 0x4330000000000000ULL;
  const V kd = (as_d(ebits) - 0x1p52) - 1023.0;
  const V m = as_d((ix & 0x000fffffffffffffULL) + sqrt_half);
  const V f = m - 1.0;
  const V s = f / (2.0 + f);
  const V z = s * s;
  V p = vsplat<N>(1.0 / 25.0);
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

// AS 66. Each branch is evaluated only when some lane needs it.
template <int N>
NORV_LANEWISE D<N> phi_lanes(D<N> x) {
  using V = D<N>;
  using VI = I<N>;
  const v4i sign = v4i{} + std::numeric_limits<std::int64_t>::min();
  VI absmask;
  NORV_UNROLL for (int q = 0; q < N; ++q) absmask.v[q] = ~sign;
  const V z = as_d(as_i(x) & absmask);
  const V y = x * x * 0.5;
  const VI in_centre = z < 1.28;
  const VI in_tail = (z < 12.7) & ~in_centre;  // false for NaN
  V e = vsplat<N>(0.0);
  if (vany(in_tail)) {
    const V yc = vblend(y < 700.0, y, vsplat<N>(700.0));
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
NORV_LANEWISE D<N> phiinv_lanes(D<N> p) {
  using V = D<N>;
  using VI = I<N>;
  V q = vblend(p > 0.5, 1.0 - p, p);
  q = vblend(q < 1e-300, vsplat<N>(1e-300), q);
  const VI nan = p != p;
  q = vblend(nan, vsplat<N>(0.5), q);
  const V t = vsqrt<N>(-2.0 * log_pos<N>(q));
  const V num =
      -0.322232431088 +
      t * (-1.0 + t * (-0.342242088547 + t * (-0.0204231210245 + t * -0.0000453642210148)));
  const V den =
      0.099348462606 +
      t * (0.588581570495 + t * (0.531103462366 + t * (0.10353775285 + t * 0.0038560700634)));
  const V xv = t + num / den;
  V r = vblend(p > 0.5, xv, -xv);
  r = vblend(p == 0.5, vsplat<N>(0.0), r);
  return vblend(nan, p, r);
}

// The kernel over a span: blocks of P vectors, then what is left vector by vector, the
// last partial vector padded.
template <int P, template <int> class K>
void apply(std::span<const double> in, std::span<double> out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  for (; i + 4 * P <= n; i += 4 * P)
    store_lanes<P>(out.data() + i, K<P>::f(load_lanes<P>(in.data() + i)));
  for (; i + 4 <= n; i += 4) store_lanes<1>(out.data() + i, K<1>::f(load_lanes<1>(in.data() + i)));
  if (i < n) {
    double buf[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t j = i; j < n; ++j) buf[j - i] = in[j];
    const D<1> r = K<1>::f(load_lanes<1>(buf));
    for (std::size_t j = i; j < n; ++j) out[j] = r.v[0][j - i];
  }
}

template <int N>
struct PhiKernel {
  NORV_LANEWISE static D<N> f(D<N> x) { return phi_lanes<N>(x); }
};
template <int N>
struct PhiInvKernel {
  NORV_LANEWISE static D<N> f(D<N> p) { return phiinv_lanes<N>(p); }
};

// Vectors per block of the vector members, as measured on GHK's and the hybrid's own
// arguments (bench/bench_loglik.cpp, BM_Replay): Phi^-1, which has no branch, runs 8
// vectors side by side (1.35 to 1.5 times the speed of one at a time); Phi evaluates a
// branch for the whole block when any lane needs it, and wider blocks gained nothing.
constexpr int kPhiBlock = 1;
constexpr int kPhiInvBlock = 8;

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
  return phi_lanes<1>(vsplat<1>(x)).v[0][0];
}

void cdfn1d(std::span<const double> x, std::span<double> out) {
  if (t_record != nullptr) [[unlikely]]
    note(x, false);
  apply<kPhiBlock, PhiKernel>(x, out);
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
  return phiinv_lanes<1>(vsplat<1>(p)).v[0][0];
}

void cdfinvn1d(std::span<const double> p, std::span<double> out) {
  if (t_record != nullptr) [[unlikely]]
    note(p, true);
  apply<kPhiInvBlock, PhiInvKernel>(p, out);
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
