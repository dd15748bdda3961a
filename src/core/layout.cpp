/*
 * Turns settings and step into the flags from which ParamLayout computes its positions.
 */
#include "core/layout.h"

namespace norv {

ParamLayout param_layout(const Settings& s, const ModeState& m) {
  ParamLayout l;
  const bool interval = s.rho_type == 'I' && s.equilibrium_type != 'B' &&
                        s.equilibrium_type != 'M' && s.equilibrium_type != 'P';
  // For example, step 2 with nvar 3 puts rho_e at 1, constant at 2, npar 6.
  const bool interval_step2 = interval && m.istep == 2;
  l.rho_e_estimated = s.rho_type == 'E' || interval_step2;
  l.gamma_estimated = !m.fix_gamma && !interval_step2;
  l.rho_e_is_rho_x = s.rho_type == 'X' || (s.rho_type == 'I' && (!interval || m.istep == 1));
  l.nvar = s.nvar;
  return l;
}

}  // namespace norv
