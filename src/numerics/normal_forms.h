#pragma once
// The vector members' kernels of each form (numerics/normal.h, NormalKernels), each in
// the translation unit that compiles it: lanes4 in normal.cpp, lanes8 and lanes8_avx512
// from the one source normal_wide.cpp, the second compiled for AVX-512 and called only
// where the CPU has it.
#include <span>

namespace norv::normal_forms {

struct VectorMembers {
  void (*phi)(std::span<const double> x, std::span<double> out);
  void (*phiinv)(std::span<const double> p, std::span<double> out);
};

// Each form's members, defined in its own unit.
namespace lanes4 {
extern const VectorMembers members;
}
namespace lanes8 {
extern const VectorMembers members;
}
namespace lanes8_avx512 {
extern const VectorMembers members;
}

}  // namespace norv::normal_forms
