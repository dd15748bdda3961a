#pragma once
// Which parameters the vector holds, for the current settings and step. The likelihood's
// decoding, the starting values, the annealing box and the return to the data scale all
// follow this one layout.
#include "run/state.h"

namespace norv {

struct ParamLayout {
  bool rho_e_estimated = false;
  bool gamma_estimated = true;
  // When rho_e is not estimated: true when it takes the value of rho_x (b(1)), false when
  // it is fixed_rho.
  bool rho_e_is_rho_x = true;
  int p0 = 3;  // 1-based position of the constant; coefficient of column h at p0 + h
};

ParamLayout param_layout(const NorvGlobal& g);

}  // namespace norv
