#pragma once
// The parameter vector: which parameters it holds, and where. The one place that knows a
// position: the likelihood decodes by it, the starting values, the annealing box, the limits
// and the return to the data's scale place by it, the results' rows and the table's columns
// are laid out by it, parm.dat sizes a fresh run's vector and a checkpoint's vector is
// checked by it. Which layout a step has is the analysis plan's (core/plan.h).
//
//   b = (rho_x, [rho_e], [gamma], constant, coefficient 1 .. nvar)
#include <cstddef>

namespace norv {

struct ParamLayout {
  bool rho_e_estimated = false;
  bool gamma_estimated = true;
  // When rho_e is not estimated: true when it takes the value of rho_x (b(1)), false when
  // it is fixed_rho.
  bool rho_e_is_rho_x = true;
  int nvar = 0;

  // 0-based positions.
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

}  // namespace norv
