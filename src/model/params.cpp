#include "model/params.h"

namespace norv {

ParamLayout param_layout(const NorvGlobal& g) {
  ParamLayout l;
  // The interval rules of rho_type I (rho_e = rho_x at step 1, rho_e estimated with gamma
  // fixed at step 2, rho_e fixed from step 3) belong to the interval analysis only. The
  // bounds and plot rules also count steps; there I behaves as X at every step.
  const bool interval = g.rho_type == 'I' && g.equilibrium_type != 'B' &&
                        g.equilibrium_type != 'M' && g.equilibrium_type != 'P';
  const bool interval_step2 = interval && g.istep == 2;
  l.rho_e_estimated = g.rho_type == 'E' || interval_step2;
  l.gamma_estimated = !g.fix_gamma && !interval_step2;
  l.rho_e_is_rho_x = g.rho_type == 'X' || (g.rho_type == 'I' && (!interval || g.istep == 1));
  l.p0 = 2 + (l.rho_e_estimated ? 1 : 0) + (l.gamma_estimated ? 1 : 0);
  return l;
}

}  // namespace norv
