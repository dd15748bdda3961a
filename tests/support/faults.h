#pragma once
// The program's environment with the fault library (tests/support/faultfs.cpp) loaded, for
// the end-to-end tests that kill the program at a chosen call or fill its disk.
#include <cstdlib>
#include <string>
#include <vector>

namespace norv_test {

#ifdef NORV_FAULTFS
// A sanitizer build wants its runtime first among the libraries; the fault library goes
// before it, which it allows.
inline std::vector<std::string> faults(std::vector<std::string> env) {
  env.push_back(std::string("LD_PRELOAD=") + NORV_FAULTFS);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  return env;
}
#endif

}  // namespace norv_test
