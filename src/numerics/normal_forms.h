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

namespace lanes4 {
void phi(std::span<const double> x, std::span<double> out);
void phiinv(std::span<const double> p, std::span<double> out);
}  // namespace lanes4
namespace lanes8 {
void phi(std::span<const double> x, std::span<double> out);
void phiinv(std::span<const double> p, std::span<double> out);
}  // namespace lanes8
namespace lanes8_avx512 {
void phi(std::span<const double> x, std::span<double> out);
void phiinv(std::span<const double> p, std::span<double> out);
}  // namespace lanes8_avx512

}  // namespace norv::normal_forms
