// Exit status 0 where this host can run x86-64-v3 code (x86-64-v4, AVX-512, with
// NORV_LEVEL_V4). Built without that level's flags. With NORV_THEN_PROBE it is the front of
// a probe built for that level: where the host can run it the probe runs, elsewhere the
// program says so and exits with 77 (CTest's skip).
#include <cstdio>

#if defined(NORV_LEVEL_V4)
#define NORV_LEVEL "x86-64-v4"
#else
#define NORV_LEVEL "x86-64-v3"
#endif

#if defined(NORV_THEN_PROBE)
int norv_probe_main();
#endif

int main() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  const bool runs = __builtin_cpu_supports(NORV_LEVEL);
#else
  const bool runs = false;
#endif
#if defined(NORV_THEN_PROBE)
  if (!runs) {
    std::printf("skipped: this CPU cannot run %s code\n", NORV_LEVEL);
    return 77;
  }
  return norv_probe_main();
#else
  return runs ? 0 : 1;
#endif
}
