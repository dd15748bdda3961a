// Exit status 0 where this host can run x86-64-v3 code.
int main() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("x86-64-v3") ? 0 : 1;
#else
  return 1;
#endif
}
