// The 8-lane kernels of normal_wide.cpp, compiled again for AVX-512 (CMakeLists.txt gives
// this unit its flags): the same source, hence the same arithmetic and the same bits.
#define NORV_WIDE_FORM lanes8_avx512
#include "numerics/normal_wide.cpp"
