/*
 * Turns the command line and environment into one run and maps its outcome to an exit status: 2
 * for arguments, a kernel request or a directory that cannot be used, 1 for a stop by exception,
 * otherwise what run_program returns. The directory is changed before the run starts, because
 * run_program looks for check.dat by a relative name.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_program.h"
#include "core/fatal.h"
#include "numerics/kernel_choice.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset name, and a std::string cannot be built from null; unset and
  // empty therefore look the same to the parsers.
  return v != nullptr ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
  norv::CommandLine cl;
  std::optional<norv::KernelRequest> kernels;
  try {
    cl = norv::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), env("NORV_SEED"),
                                  env("NORV_THREADS"));
    kernels = norv::parse_kernel_request(env("NORV_KERNELS"));
    if (!kernels)
      throw norv::UsageError("NORV_KERNELS needs 4 or 8, not '" + env("NORV_KERNELS") + "'");
  } catch (const norv::UsageError& e) {
    std::fprintf(stderr, "norv: %s\n\n%s", e.what(), norv::usage_text().c_str());
    return 2;
  }
  // Reached only once NORV_KERNELS has parsed, so a bad value there ends even --help with status
  // 2.
  if (cl.help) {
    std::fputs(norv::usage_text().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::fputs(norv::version_text().c_str(), stdout);
    return 0;
  }
  // A directory that cannot be worked in makes a command line that cannot be run.
  if (!cl.directory.empty() && ::chdir(cl.directory.c_str()) != 0) {
    std::fprintf(stderr, "norv: -C %s: cannot work in this directory: %s (see norv --help)\n",
                 cl.directory.c_str(), std::strerror(errno));
    return 2;
  }
  norv::RunState st;
  st.exec.kernels = norv::describe(norv::choose_normal_kernels(*kernels));
  try {
    return norv::run_program(st, cl);
  } catch (const norv::FatalStop& e) {
    std::fprintf(stderr, "STOP: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "STOP: Error: not enough memory for this run\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "STOP: Internal error: %s\n", e.what());
    return 1;
  }
}
