#pragma once
// The program's environment with the fault library (tests/support/faultfs.cpp) loaded, for
// the end-to-end tests that kill the program at a chosen call or fill its disk, and the
// calls of a run it traced: a test takes the number of the call to kill at from the trace of
// an uninterrupted run of the same inputs, so that the kill comes at the same place in the
// run however fast the machine runs it.
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace norv_test {

namespace fs = std::filesystem;

// ASAN_OPTIONS=... for the program: the options the tests run with, then these.
inline std::string asan_options(const std::string& more) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + more;
}

#ifdef NORV_FAULTFS
// A sanitizer build wants its runtime first among the libraries; the fault library goes
// before it, which it allows.
inline std::vector<std::string> faults(std::vector<std::string> env) {
  env.push_back(std::string("LD_PRELOAD=") + NORV_FAULTFS);
  env.push_back(asan_options("verify_asan_link_order=0"));
  return env;
}
#endif

// One file-changing call of a traced run (NORV_FAULT_TRACE): what it did ("create",
// "write", "rename", "unlink", "remove", "truncate"), the file's name and, for a write, the
// file's size after it (-1 for the other calls).
struct Call {
  std::string op, file;
  long long size = -1;

  // "write results.out", for messages.
  std::string text() const { return op + " " + file; }
  bool is(const std::string& o, const std::string& f) const { return op == o && file == f; }
};

// The calls of a trace, call k at [k - 1]; none when there is no trace.
std::vector<Call> read_trace(const fs::path& trace);

// The number (from 1) of the n-th call `op` on `file`; 0 when there are fewer.
std::size_t call_number(const std::vector<Call>& calls, const std::string& op,
                        const std::string& file, int n = 1);

// The number of the write after which `file` first held at least `size` bytes; 0 when it
// never did.
std::size_t write_reaching(const std::vector<Call>& calls, const std::string& file, long long size);

}  // namespace norv_test
