/*
 * Maps table columns to positions in the parameter vector, with nullopt for a parameter that is
 * not estimated. The parameter names are filtered through the same mapping, so they keep the
 * vector's order.
 */
#include "core/layout.h"

namespace norv {

std::optional<std::size_t> ParamLayout::position(std::size_t column) const {
  switch (column) {
    case kRhoXColumn:
      return rho_x();
    case kRhoEColumn:
      if (rho_e_estimated) return rho_e();
      return std::nullopt;
    case kGammaColumn:
      if (gamma_estimated) return gamma();
      return std::nullopt;
    default:
      if (column >= columns()) return std::nullopt;
      // With rho_e fixed and gamma estimated, constant() is 2, so the column just after
      // kConstantColumn lands at position 3.
      return constant() + (column - kConstantColumn);
  }
}

std::vector<std::string> ParamLayout::column_names(std::span<const std::string> variables) const {
  std::vector<std::string> names{"rho_x", "rho_e", "gamma", "constant"};
  const bool named = variables.size() == static_cast<std::size_t>(nvar);
  // A list whose length is not nvar is ignored as a whole: x1, x2 and so on stand in.
  for (int h = 1; h <= nvar; ++h)
    names.push_back(named ? variables[static_cast<std::size_t>(h - 1)] : "x" + std::to_string(h));
  return names;
}

std::vector<std::string> ParamLayout::parameter_names(
    std::span<const std::string> variables) const {
  const std::vector<std::string> all = column_names(variables);
  std::vector<std::string> names;
  for (std::size_t c = 0; c < all.size(); ++c)
    if (position(c)) names.push_back(all[c]);
  return names;
}

}  // namespace norv
