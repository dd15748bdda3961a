#pragma once
// The arithmetic of the normal functions' vector members, in vectors of W lanes (4 or 8):
// included by each translation unit that compiles a form of them (normal.cpp for 4 lanes,
// normal_wide.cpp for 8, once for the build's instruction set and once for AVX-512), so
// that the forms are one source. Everything here has internal linkage: the units are
// compiled for different instruction sets, and none may lend another its copy of a
// function.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "numerics/normal_forms.h"

namespace norv {
namespace {

// W lanes: the vector types of one lane width. The unaligned, aliasing types are what the
// loads and stores go through: a memcpy of a whole vector may be cut into pieces by the
// compiler's limits on block moves (see constant_store_probe.cpp), a typed load is not.
template <int W>
struct Lanes {
  static_assert(W == 4 || W == 8);
  typedef double d __attribute__((vector_size(8 * W)));
  typedef std::int64_t i __attribute__((vector_size(8 * W)));
  typedef std::uint64_t u __attribute__((vector_size(8 * W)));
  typedef double unaligned __attribute__((vector_size(8 * W), aligned(8), may_alias));
};
// P vectors of W lanes.
template <int W, int P>
struct D {
  typename Lanes<W>::d v[P];
};
template <int W, int P>
struct I {
  typename Lanes<W>::i v[P];
};
template <int W, int P>
struct U {
  typename Lanes<W>::u v[P];
};
#define NORV_LANEWISE inline __attribute__((always_inline))
#define NORV_UNROLL _Pragma("GCC unroll 16")

template <int W, int P>
NORV_LANEWISE D<W, P> vsplat(double a) {
  D<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = typename Lanes<W>::d{} + a;
  return r;
}

// The blocks' operators, lane by lane and vector by vector: between two blocks of a type,
// and between a block and a scalar (broadcast to every lane) on either side.
#define NORV_BLOCK_OPERATOR(T, op)                                     \
  template <int W, int P>                                              \
  NORV_LANEWISE T<W, P> operator op(T<W, P> a, T<W, P> b) {            \
    T<W, P> r;                                                         \
    NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] op b.v[q]; \
    return r;                                                          \
  }
#define NORV_SCALAR_OPERATOR(T, S, op)                            \
  template <int W, int P>                                         \
  NORV_LANEWISE T<W, P> operator op(T<W, P> a, S b) {             \
    T<W, P> r;                                                    \
    NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] op b; \
    return r;                                                     \
  }                                                               \
  template <int W, int P>                                         \
  NORV_LANEWISE T<W, P> operator op(S a, T<W, P> b) {             \
    T<W, P> r;                                                    \
    NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a op b.v[q]; \
    return r;                                                     \
  }
NORV_BLOCK_OPERATOR(D, +)
NORV_BLOCK_OPERATOR(D, -)
NORV_BLOCK_OPERATOR(D, *)
NORV_BLOCK_OPERATOR(D, /)
NORV_SCALAR_OPERATOR(D, double, +)
NORV_SCALAR_OPERATOR(D, double, -)
NORV_SCALAR_OPERATOR(D, double, *)
NORV_SCALAR_OPERATOR(D, double, /)
NORV_BLOCK_OPERATOR(U, +)
NORV_BLOCK_OPERATOR(U, &)
NORV_BLOCK_OPERATOR(U, |)
NORV_SCALAR_OPERATOR(U, std::uint64_t, +)
NORV_SCALAR_OPERATOR(U, std::uint64_t, &)
NORV_SCALAR_OPERATOR(U, std::uint64_t, |)
NORV_BLOCK_OPERATOR(I, &)
NORV_BLOCK_OPERATOR(I, |)
#undef NORV_BLOCK_OPERATOR
#undef NORV_SCALAR_OPERATOR

template <int W, int P>
NORV_LANEWISE U<W, P> operator<<(U<W, P> a, int b) {
  U<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] << b;
  return r;
}
template <int W, int P>
NORV_LANEWISE U<W, P> operator>>(U<W, P> a, int b) {
  U<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = a.v[q] >> b;
  return r;
}

// A lanewise comparison (all ones where it holds). Without AVX-512 the compiler makes an
// 8-lane comparison lane by lane in scalar code, so there it is made on the two halves
// (exact either way: a comparison has no rounding).
enum class Compare { less, greater, equal, unequal };
template <Compare C, class V>
NORV_LANEWISE auto compare_vectors(V a, V b) {
  if constexpr (C == Compare::less) return a < b;
  if constexpr (C == Compare::greater) return a > b;
  if constexpr (C == Compare::equal) return a == b;
  if constexpr (C == Compare::unequal) return a != b;
}
template <Compare C, int W>
NORV_LANEWISE typename Lanes<W>::i compare(typename Lanes<W>::d a, typename Lanes<W>::d b) {
#if !defined(__AVX512F__)
  if constexpr (W == 8) {
    using H = Lanes<4>::d;
    const H alo = __builtin_shufflevector(a, a, 0, 1, 2, 3);
    const H ahi = __builtin_shufflevector(a, a, 4, 5, 6, 7);
    const H blo = __builtin_shufflevector(b, b, 0, 1, 2, 3);
    const H bhi = __builtin_shufflevector(b, b, 4, 5, 6, 7);
    const Lanes<4>::i lo = compare_vectors<C>(alo, blo);
    const Lanes<4>::i hi = compare_vectors<C>(ahi, bhi);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
  }
#endif
  return compare_vectors<C>(a, b);
}

template <Compare C, int W, int P>
NORV_LANEWISE I<W, P> compare_lanes(D<W, P> a, D<W, P> b) {
  I<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = compare<C, W>(a.v[q], b.v[q]);
  return r;
}
template <int W, int P>
NORV_LANEWISE I<W, P> operator<(D<W, P> a, double b) {
  return compare_lanes<Compare::less>(a, vsplat<W, P>(b));
}
template <int W, int P>
NORV_LANEWISE I<W, P> operator>(D<W, P> a, double b) {
  return compare_lanes<Compare::greater>(a, vsplat<W, P>(b));
}
template <int W, int P>
NORV_LANEWISE I<W, P> operator==(D<W, P> a, double b) {
  return compare_lanes<Compare::equal>(a, vsplat<W, P>(b));
}
template <int W, int P>
NORV_LANEWISE I<W, P> operator!=(D<W, P> a, D<W, P> b) {
  return compare_lanes<Compare::unequal>(a, b);
}
template <int W, int P>
NORV_LANEWISE D<W, P> operator-(D<W, P> a) {
  D<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = -a.v[q];
  return r;
}
template <int W, int P>
NORV_LANEWISE I<W, P> operator~(I<W, P> a) {
  I<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] = ~a.v[q];
  return r;
}
// The same bits seen as another lane type (D, I or U of the same shape), vector by vector.
template <class To, class From>
NORV_LANEWISE To as(From a) {
  To r;
  static_assert(sizeof r.v == sizeof a.v);
  constexpr int P = sizeof a.v / sizeof a.v[0];
  NORV_UNROLL for (int q = 0; q < P; ++q) r.v[q] =
      reinterpret_cast<std::remove_reference_t<decltype(r.v[0])>>(a.v[q]);
  return r;
}
// Lanes of a where the mask is all ones, of b where it is zero (a bitwise select: the
// compiler keeps it branch-free, which a ?: would not guarantee).
template <int W, int P>
NORV_LANEWISE D<W, P> vblend(I<W, P> mask, D<W, P> a, D<W, P> b) {
  return as<D<W, P>>((as<I<W, P>>(a) & mask) | (as<I<W, P>>(b) & ~mask));
}
template <int W, int P>
NORV_LANEWISE bool vany(I<W, P> m) {
  typename Lanes<W>::i r = m.v[0];
  NORV_UNROLL for (int q = 1; q < P; ++q) r |= m.v[q];
  std::int64_t any = 0;
  NORV_UNROLL for (int l = 0; l < W; ++l) any |= r[l];
  return any != 0;
}
template <int W, int P>
NORV_LANEWISE D<W, P> vsqrt(D<W, P> a) {
  D<W, P> r;
  NORV_UNROLL for (int q = 0; q < P; ++q) for (int l = 0; l < W; ++l) r.v[q][l] =
      std::sqrt(a.v[q][l]);
  return r;
}
template <int W, int P>
NORV_LANEWISE D<W, P> load_lanes(const double* p) {
  // Vector by vector: one copy of the whole block would be split into pieces the loads of
  // the vectors cannot be forwarded from.
  D<W, P> v;
  NORV_UNROLL for (int q = 0; q < P; ++q) v.v[q] =
      *reinterpret_cast<const typename Lanes<W>::unaligned*>(p + W * q);
  return v;
}
template <int W, int P>
NORV_LANEWISE void store_lanes(double* p, D<W, P> v) {
  NORV_UNROLL for (int q = 0; q < P; ++q) *
      reinterpret_cast<typename Lanes<W>::unaligned*>(p + W * q) = v.v[q];
}

// exp(x) for x in [-700, 0].
template <int W, int N>
NORV_LANEWISE D<W, N> exp_neg(D<W, N> x) {
  using V = D<W, N>;
  using VU = U<W, N>;
  const double shifter = 0x1.8p52;
  const V t = x * 1.4426950408889634074 + shifter;
  const V kd = t - shifter;
  const V r = (x - kd * 6.93147180369123816490e-01) - kd * 1.90821492927058770002e-10;
  // The Taylor coefficients 1/13! .. 1/0!, by Horner's rule.
  constexpr double c[] = {1.0 / 479001600.0,
                          1.0 / 39916800.0,
                          1.0 / 3628800.0,
                          1.0 / 362880.0,
                          1.0 / 40320.0,
                          1.0 / 5040.0,
                          1.0 / 720.0,
                          1.0 / 120.0,
                          1.0 / 24.0,
                          1.0 / 6.0,
                          0.5,
                          1.0,
                          1.0};
  V p = vsplat<W, N>(1.0 / 6227020800.0);
  NORV_UNROLL for (double ck : c) p = p * r + ck;
  const VU bits = (as<VU>(t) + 1023) << 52;
  return p * as<V>(bits);
}

// Natural logarithm of a positive normal number.
template <int W, int N>
NORV_LANEWISE D<W, N> log_pos(D<W, N> q) {
  using V = D<W, N>;
  using VU = U<W, N>;
  const std::uint64_t sqrt_half = 0x3fe6a09e667f3bcdULL;
  const VU ix = as<VU>(q) + (0x3ff0000000000000ULL - sqrt_half);
  const VU ebits = (ix >> 52) | 0x4330000000000000ULL;
  const V kd = (as<V>(ebits) - 0x1p52) - 1023.0;
  const V m = as<V>((ix & 0x000fffffffffffffULL) + sqrt_half);
  const V f = m - 1.0;
  const V s = f / (2.0 + f);
  const V z = s * s;
  // 1/25, 1/23, .. 1/3 (the series of atanh), by Horner's rule.
  constexpr double c[] = {1.0 / 23.0, 1.0 / 21.0, 1.0 / 19.0, 1.0 / 17.0, 1.0 / 15.0, 1.0 / 13.0,
                          1.0 / 11.0, 1.0 / 9.0,  1.0 / 7.0,  1.0 / 5.0,  1.0 / 3.0};
  V p = vsplat<W, N>(1.0 / 25.0);
  NORV_UNROLL for (double ck : c) p = p * z + ck;
  const V r = s + s;
  const V logm = r + r * z * p;
  return kd * 6.93147180369123816490e-01 + (logm + kd * 1.90821492927058770002e-10);
}

// AS 66. Each branch is evaluated only when some lane needs it.
template <int W, int N>
NORV_LANEWISE D<W, N> phi_lanes(D<W, N> x) {
  using V = D<W, N>;
  using VI = I<W, N>;
  const typename Lanes<W>::i sign =
      typename Lanes<W>::i{} + std::numeric_limits<std::int64_t>::min();
  VI absmask;
  NORV_UNROLL for (int q = 0; q < N; ++q) absmask.v[q] = ~sign;
  const V z = as<V>(as<VI>(x) & absmask);
  const V y = x * x * 0.5;
  const VI in_centre = z < 1.28;
  const VI in_tail = (z < 12.7) & ~in_centre;  // false for NaN
  V e = vsplat<W, N>(0.0);
  if (vany(in_tail)) {
    const V yc = vblend(y < 700.0, y, vsplat<W, N>(700.0));
    const V den =
        (z - 3.8052e-8) +
        1.00000615302 /
            ((z + 0.000398064794) +
             1.98615381364 /
                 ((z - 0.151679116635) +
                  5.29330324926 /
                      ((z + 4.8385912808) - 15.1508972451 / ((z + 0.742380924027) +
                                                             30.789933034 / (z + 3.99019417011)))));
    const V tail = 0.398942280385 * exp_neg<W, N>(-yc) / den;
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
template <int W, int N>
NORV_LANEWISE D<W, N> phiinv_lanes(D<W, N> p) {
  using V = D<W, N>;
  using VI = I<W, N>;
  V q = vblend(p > 0.5, 1.0 - p, p);
  q = vblend(q < 1e-300, vsplat<W, N>(1e-300), q);
  const VI nan = p != p;
  q = vblend(nan, vsplat<W, N>(0.5), q);
  const V t = vsqrt<W, N>(-2.0 * log_pos<W, N>(q));
  const V num =
      -0.322232431088 +
      t * (-1.0 + t * (-0.342242088547 + t * (-0.0204231210245 + t * -0.0000453642210148)));
  const V den =
      0.099348462606 +
      t * (0.588581570495 + t * (0.531103462366 + t * (0.10353775285 + t * 0.0038560700634)));
  const V xv = t + num / den;
  V r = vblend(p > 0.5, xv, -xv);
  r = vblend(p == 0.5, vsplat<W, N>(0.0), r);
  return vblend(nan, p, r);
}

// The kernel over a span: blocks of P vectors, then what is left vector by vector, the
// last partial vector padded.
template <int W, int P, template <int, int> class K>
void apply(std::span<const double> in, std::span<double> out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  for (; i + W * P <= n; i += W * P)
    store_lanes<W, P>(out.data() + i, K<W, P>::f(load_lanes<W, P>(in.data() + i)));
  for (; i + W <= n; i += W)
    store_lanes<W, 1>(out.data() + i, K<W, 1>::f(load_lanes<W, 1>(in.data() + i)));
  if (i < n) {
    double buf[W] = {};
    for (std::size_t j = i; j < n; ++j) buf[j - i] = in[j];
    const D<W, 1> r = K<W, 1>::f(load_lanes<W, 1>(buf));
    for (std::size_t j = i; j < n; ++j) out[j] = r.v[0][j - i];
  }
}

template <int W, int N>
struct PhiKernel {
  NORV_LANEWISE static D<W, N> f(D<W, N> x) { return phi_lanes<W, N>(x); }
};
template <int W, int N>
struct PhiInvKernel {
  NORV_LANEWISE static D<W, N> f(D<W, N> p) { return phiinv_lanes<W, N>(p); }
};

// The vector members of a form: blocks of PhiBlock and PhiInvBlock vectors of W lanes.
template <int W, int PhiBlock, int PhiInvBlock>
constexpr normal_forms::VectorMembers form_members() {
  return {&apply<W, PhiBlock, PhiKernel>, &apply<W, PhiInvBlock, PhiInvKernel>};
}

}  // namespace
}  // namespace norv
