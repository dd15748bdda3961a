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

// Blocks of 8-lane vectors: Phi^-1 four side by side (the 4-lane form's 32 elements), Phi
// one at a time (see normal.cpp).
const VectorMembers members = form_members<8, 1, 4>();

}  // namespace norv::normal_forms::NORV_WIDE_FORM
