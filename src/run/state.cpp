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

}  // namespace norv
