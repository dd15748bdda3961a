#pragma once
// Four doubles (or 64-bit integers) processed together: the lane width of the kernels.
// GCC's vector extensions compile to AVX2 with -march=native and to pairs of SSE2
// operations otherwise; every operation is exact or correctly rounded per lane, so the
// results do not depend on how the compiler maps the lanes.
#include <cstdint>
#include <cstring>

namespace norv::lanes {

using v4d = double __attribute__((vector_size(32)));
using v4i = std::int64_t __attribute__((vector_size(32)));
using v4u = std::uint64_t __attribute__((vector_size(32)));

inline v4d splat(double a) {
  return v4d{a, a, a, a};
}
inline v4u splatu(std::uint64_t a) {
  return v4u{a, a, a, a};
}
// Lanes of a where the mask is all ones, of b where it is zero (a bitwise select: the
// compiler keeps it branch-free, which a ?: would not guarantee).
inline v4d blend(v4i mask, v4d a, v4d b) {
  return reinterpret_cast<v4d>((reinterpret_cast<v4i>(a) & mask) |
                               (reinterpret_cast<v4i>(b) & ~mask));
}
inline bool any(v4i m) {
  return (m[0] | m[1] | m[2] | m[3]) != 0;
}
inline v4d load(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, v4d v) {
  std::memcpy(p, &v, sizeof v);
}
inline v4u load(const std::uint64_t* p) {
  v4u v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(std::uint64_t* p, v4u v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace norv::lanes
