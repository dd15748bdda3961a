/*
 * Turns a run's text trace into a vector indexed by call number and searches it from the front,
 * giving numbers counted from 1 so that 0 can mean no match.
 */
#include "support/faults.h"

#include <sstream>

#include "support/files.h"

namespace norv_test {

std::vector<Call> read_trace(const fs::path& trace) {
  std::vector<Call> calls;
  std::istringstream in(read_file(trace));
  for (std::string line; std::getline(in, line);) {
    // "<number> <op> <file>", and for a write " <size>" after the file's name, which may
    // hold blanks.
    const std::size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::size_t number = std::stoul(line.substr(0, a));
    Call c{line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    // The size is cut off at the last blank: "7 write a b.out 120" gives file "a b.out" and size
    // 120.
    const std::size_t last = c.file.rfind(' ');
    if (c.op == "write" && last != std::string::npos) {
      c.size = std::stoll(c.file.substr(last + 1));
      c.file.resize(last);
    }
    // Lines may come in any order; a number without a line keeps a default Call, whose empty op
    // matches no named call.
    if (calls.size() < number) calls.resize(number);
    calls[number - 1] = c;
  }
  return calls;
}

std::size_t call_number(const std::vector<Call>& calls, const std::string& op,
                        const std::string& file, int n) {
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (calls[k].is(op, file) && --n == 0) return k + 1;
  return 0;
}

std::size_t write_reaching(const std::vector<Call>& calls, const std::string& file,
                           long long size) {
  for (std::size_t k = 0; k < calls.size(); ++k)
    if (calls[k].is("write", file) && calls[k].size >= size) return k + 1;
  return 0;
}

}  // namespace norv_test
