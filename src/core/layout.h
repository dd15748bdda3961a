#pragma once
// The parameter vector: which parameters it holds for the settings and the step, and where.
// The one place that knows it: the likelihood decodes by it, the starting values, the
// annealing box and the return to the data's scale place by it, parm.dat sizes a fresh
// run's vector and a checkpoint's vector is checked by it.
//
//   b = (rho_x, [rho_e], [gamma], constant, coefficient 1 .. nvar)
#include <cstddef>

#include "core/settings.h"

namespace norv {

struct ParamLayout {
  bool rho_e_estimated = false;
  bool gamma_estimated = true;
  // When rho_e is not estimated: true when it takes the value of rho_x (b(1)), false when
  // it is fixed_rho.
  bool rho_e_is_rho_x = true;
  int nvar = 0;

  // 0-based positions.
  std::size_t rho_x() const { return 0; }
  std::size_t rho_e() const { return 1; }                        // when estimated
  std::size_t gamma() const { return rho_e_estimated ? 2 : 1; }  // when estimated
  std::size_t constant() const { return 1 + (rho_e_estimated ? 1 : 0) + (gamma_estimated ? 1 : 0); }
  std::size_t coefficient(int h) const {
    return constant() + static_cast<std::size_t>(h);
  }  // h = 1..nvar
  // The number of parameters: the length of a vector of this layout. A vector may be
  // longer (the plot keeps the length it was loaded with); the rest is unused.
  std::size_t npar() const { return constant() + 1 + static_cast<std::size_t>(nvar); }
};

// rho_type I varies rho_e in the interval analysis only (rho_e = rho_x at step 1, rho_e
// estimated with gamma fixed at step 2, rho_e fixed from step 3); under the bounds and plot
// rules it behaves as X at every step.
ParamLayout param_layout(const Settings& s, const ModeState& m);

}  // namespace norv
