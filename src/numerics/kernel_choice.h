#pragma once
// Which form of the normal-function kernels a run uses (numerics/normal.h, NormalKernels).
// Every form gives the same bits, so the choice changes only the speed: the 8-lane forms
// are faster on some CPUs and slower on others (full-width AVX-512 against AVX-512 that
// lowers the clock or splits the vectors, or AVX2), so where there is a choice it is
// measured at start-up on this CPU.
#include <optional>
#include <string>
#include <string_view>

#include "numerics/normal.h"

namespace norv {

// What NORV_KERNELS asks for: "4" the 4-lane form; "8" the 8-lane one (compiled for AVX-512
// where the CPU has it, else the same arithmetic for the build's instruction set); unset or
// empty: measured.
enum class KernelRequest { measure, lanes4, lanes8 };
// nullopt for any other value.
std::optional<KernelRequest> parse_kernel_request(std::string_view text);

struct KernelChoice {
  NormalKernels kernels = NormalKernels::lanes4;
  // The measured speed of the 8-lane form against the 4-lane one (ratio of times, above 1
  // when faster), when it was measured.
  std::optional<double> wide_speedup;
  bool forced = false;  // by NORV_KERNELS
};

// Chooses the form for the request, puts it in use (use_normal_kernels) and returns it.
// Measuring takes a few milliseconds: the two forms alternately on fixed arguments of both
// functions, the fastest of several rounds of each. The 8-lane form compiled for AVX-512 is
// a candidate where the CPU has AVX-512; on other CPUs the 4-lane form is used.
KernelChoice choose_normal_kernels(KernelRequest request);

// "4-lane kernels", "8-lane AVX-512 kernels (1.31x the 4-lane speed here)",
// "8-lane kernels (NORV_KERNELS=8)".
std::string describe(const KernelChoice& c);

// The fastest of rounds alternating timings of the two forms on the same arguments: the
// time of b over the time of a (above 1 when a is faster).
double measured_speedup(NormalKernels a, NormalKernels b, int rounds);

}  // namespace norv
