// The 8-lane form of the vector members. This one source is compiled twice: as part of the
// library for the build's instruction set (GCC lowers the 8-lane vectors onto pairs of
// AVX2 registers, or onto four SSE2 ones), and for AVX-512 with NORV_WIDE_FORM set to
// lanes8_avx512 (CMakeLists.txt), a copy called only where the CPU has AVX-512.
#include "numerics/normal_forms.h"
#include "numerics/normal_lanes.h"

#ifndef NORV_WIDE_FORM
#define NORV_WIDE_FORM lanes8
#endif

namespace norv::normal_forms::NORV_WIDE_FORM {

namespace {
// Vectors of 8 per block: Phi^-1 four side by side (the 4-lane form's 32 elements), Phi
// one at a time (see normal.cpp).
constexpr int kPhiBlock = 1;
constexpr int kPhiInvBlock = 4;
}  // namespace

void phi(std::span<const double> x, std::span<double> out) {
  apply<8, kPhiBlock, PhiKernel>(x, out);
}

void phiinv(std::span<const double> p, std::span<double> out) {
  apply<8, kPhiInvBlock, PhiInvKernel>(p, out);
}

}  // namespace norv::normal_forms::NORV_WIDE_FORM
