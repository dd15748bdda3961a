#include "run/state.h"

namespace norv {

void RunState::release_arrays() {
  u.clear();
  x.clear();
  y.clear();
  ygroup.clear();
  reporting_rate.clear();
  nfriends.clear();
  yint.clear();
  ygint.clear();
  bstar.clear();
  polish.reset();
  lr_test.reset();
}

std::string file_name(const std::string& field) {
  std::size_t end = field.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}

std::string pad_text(const std::string& text, std::size_t n) {
  std::string out = text.substr(0, n);
  out.resize(n, ' ');
  return out;
}

std::string name_field(const std::string& name) {
  return name.size() >= 12 ? name : pad_text(name, 12);
}

}  // namespace norv
