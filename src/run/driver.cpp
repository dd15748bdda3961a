#include "run/driver.h"

namespace norv {

char uppercase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

void cleanup(RunState& st) { st.release_arrays(); }

int run_program(RunState&) { return 0; }

}  // namespace norv
