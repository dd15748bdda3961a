// Copies of short constant arrays whose lower words repeat and whose upper half is zero.
// GCC 12 (before 12.3) expands such a 32-byte copy, when it moves it as one 256-bit
// integer (AVX-512, or tunings that move memory by 256-bit pieces), into a broadcast of
// the lower word: {1, 1, 0, 0} is stored as {1, 1, 1, 1}. The build configures with flags
// that pass this probe, and the suite runs it again with the flags it was built with.
// Exit status 0: every copy arrived intact. (Built as the probe of the AVX-512 kernels'
// flags, its entry is norv_probe_main, behind host_runs.cpp's check of the CPU.)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// noipa: the checks must see the stored bytes, not constants propagated into them.
template <class T, std::size_t N>
__attribute__((noipa)) bool same(const T* got, const T (&want)[N], const char* what) {
  for (std::size_t i = 0; i < N; ++i)
    if (got[i] != want[i]) {
      std::fprintf(stderr, "miscompiled constant copy: %s, element %zu\n", what, i);
      return false;
    }
  return true;
}

__attribute__((noipa)) void copy4(double* out) {
  const double v[4] = {1.0, 1.0, 0.0, 0.0};
  std::memcpy(out, v, sizeof v);
}

__attribute__((noipa)) void copy8(double* out) {
  const double v[8] = {2.0, 2.0, 2.0, 2.0, 0.0, 0.0, 0.0, 0.0};
  std::memcpy(out, v, sizeof v);
}

__attribute__((noipa)) void copy_words(std::int64_t* out) {
  const std::int64_t v[4] = {5, 5, 0, 0};
  std::memcpy(out, v, sizeof v);
}

__attribute__((noipa)) std::vector<double> from_list() {
  return {1.0, 1.0, 0.0, 0.0};
}

}  // namespace

#if defined(NORV_THEN_PROBE)
int norv_probe_main() {
#else
int main() {
#endif
  static const double want4[4] = {1.0, 1.0, 0.0, 0.0};
  static const double want8[8] = {2.0, 2.0, 2.0, 2.0, 0.0, 0.0, 0.0, 0.0};
  static const std::int64_t want_words[4] = {5, 5, 0, 0};
  bool ok = true;
  double d4[4], d8[8];
  std::int64_t w4[4];
  copy4(d4);
  ok &= same(d4, want4, "4 doubles");
  copy8(d8);
  ok &= same(d8, want8, "8 doubles");
  copy_words(w4);
  ok &= same(w4, want_words, "4 words");
  const std::vector<double> v = from_list();
  ok &= same(v.data(), want4, "initialiser list");
  return ok ? 0 : 1;
}
