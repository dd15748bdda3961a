#include <cstdio>
#include <exception>
#include <new>

#include "app/run_program.h"
#include "core/fatal.h"

int main() {
  norv::RunState st;
  try {
    return norv::run_program(st);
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
