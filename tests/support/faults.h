#pragma once
// The environment that loads the fault library (tests/support/faultfs.cpp) into the program
// under test; for the end-to-end tests, whose build names the library (NORV_FAULTFS).
#include <cstdlib>
#include <string>
#include <vector>

namespace norv_test {

// env with the fault library preloaded. A sanitizer build wants its runtime first among the
// libraries; the fault library goes before it, which it allows.
inline std::vector<std::string> faults(std::vector<std::string> env) {
  env.push_back(std::string("LD_PRELOAD=") + NORV_FAULTFS);
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  return env;
}

}  // namespace norv_test
