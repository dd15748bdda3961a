#include "numerics/kernel_choice.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace norv {

namespace {

// Arguments like those of an evaluation: calls of 100 elements (the draws of one
// coordinate), Phi's mostly in the central branch with some in the tails, Phi^-1's spread
// over (0, 1).
constexpr std::size_t kCallLength = 100;
constexpr int kCalls = 16;

struct Arguments {
  std::vector<double> phi, phiinv, out;
};

Arguments make_arguments() {
  std::uint64_t s = 0x9E3779B97F4A7C15ULL;
  auto uniform = [&s] {  // a linear congruential generator, in (0, 1)
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(s >> 11) + 0.5) / 9007199254740992.0;
  };
  Arguments a;
  const std::size_t n = kCallLength * kCalls;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = uniform();
    a.phi.push_back(i % 3 == 2 ? 12.0 * u - 6.0 : 2.5 * u - 1.25);
    a.phiinv.push_back(uniform());
  }
  a.out.resize(n);
  return a;
}

double seconds_of(NormalKernels k, Arguments& a) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int c = 0; c < kCalls; ++c) {
    const std::size_t at = static_cast<std::size_t>(c) * kCallLength;
    cdfn1d(k, std::span<const double>(a.phi.data() + at, kCallLength),
           std::span<double>(a.out.data() + at, kCallLength));
    cdfinvn1d(k, std::span<const double>(a.phiinv.data() + at, kCallLength),
              std::span<double>(a.out.data() + at, kCallLength));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A wide form must be at least this much faster to be chosen: the 4-lane form is the one
// every build runs, and a near tie is not worth a form that only some CPUs run.
constexpr double kMargin = 1.03;

}  // namespace

std::optional<KernelRequest> parse_kernel_request(std::string_view text) {
  if (text.empty()) return KernelRequest::measure;
  if (text == "4") return KernelRequest::lanes4;
  if (text == "8") return KernelRequest::lanes8;
  return std::nullopt;
}

double measured_speedup(NormalKernels a, NormalKernels b, int rounds) {
  Arguments args = make_arguments();
  double best_a = 1e30, best_b = 1e30;
  for (int r = 0; r < rounds; ++r) {
    // Each first every other round, so that neither always finds the caches warmer.
    if (r % 2 == 0) {
      best_a = std::min(best_a, seconds_of(a, args));
      best_b = std::min(best_b, seconds_of(b, args));
    } else {
      best_b = std::min(best_b, seconds_of(b, args));
      best_a = std::min(best_a, seconds_of(a, args));
    }
  }
  return best_b / best_a;
}

KernelChoice choose_normal_kernels(KernelRequest request) {
  KernelChoice c;
  const bool avx512 = normal_kernels_runnable(NormalKernels::lanes8_avx512);
  const NormalKernels wide = avx512 ? NormalKernels::lanes8_avx512 : NormalKernels::lanes8;
  switch (request) {
    case KernelRequest::lanes4:
      c.forced = true;
      break;
    case KernelRequest::lanes8:
      c.forced = true;
      c.kernels = wide;
      break;
    case KernelRequest::measure:
      if (avx512) {
        c.wide_speedup = measured_speedup(wide, NormalKernels::lanes4, 21);
        if (*c.wide_speedup >= kMargin) c.kernels = wide;
      }
      break;
  }
  use_normal_kernels(c.kernels);
  return c;
}

std::string describe(const KernelChoice& c) {
  std::string s = std::string(normal_kernels_name(c.kernels)) + " kernels";
  if (c.forced) {
    s += c.kernels == NormalKernels::lanes4 ? " (NORV_KERNELS=4)" : " (NORV_KERNELS=8)";
  } else if (c.wide_speedup) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " (8 lanes measured %.2fx the 4-lane speed)", *c.wide_speedup);
    s += buf;
  }
  return s;
}

}  // namespace norv
