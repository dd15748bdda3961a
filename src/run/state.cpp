/*
 * Empties the data, draws and best point and drops unfinished extra work, keeping settings and
 * variable names.
 */
#include "run/state.h"

namespace norv {

void RunState::release_arrays() {
  u.clear();
  data.x.clear();
  data.y.clear();
  data.ygroup.clear();
  data.reporting_rate.clear();
  data.nfriends.clear();
  data.yint.clear();
  data.ygint.clear();
  best.bstar.clear();
  extras.polish.reset();
  extras.lr_test.reset();
}

}  // namespace norv
