#pragma once
// The parameter vector: which parameters it holds, and where. The one place that knows a
// position: the likelihood decodes by it, the starting values, the annealing box, the limits
// and the return to the data's scale place by it, the results' rows and the table's columns
// are laid out by it, parm.dat sizes a fresh run's vector and a checkpoint's vector is
// checked by it. Which layout a step has is the analysis plan's (core/plan.h).
//
//   b = (rho_x, [rho_e], [gamma], constant, coefficient 1 .. nvar)
//
// The results' table has a column for every parameter of every layout, in the same order:
// rho_x, rho_e, gamma, constant, coefficient 1 .. nvar (4 + nvar columns).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace norv {

// The table's parameter columns: these four, then coefficient h in column 3 + h.
inline constexpr std::size_t kRhoXColumn = 0;
inline constexpr std::size_t kRhoEColumn = 1;
inline constexpr std::size_t kGammaColumn = 2;
inline constexpr std::size_t kConstantColumn = 3;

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

  // The table's parameter columns, 4 + nvar.
  std::size_t columns() const { return 4 + static_cast<std::size_t>(nvar); }
  // The position of column c's parameter in the vector; none when this layout does not
  // estimate it (rho_e not estimated, gamma held).
  std::optional<std::size_t> position(std::size_t column) const;
  // The columns' names: rho_x, rho_e, gamma, constant, then the variables' names when
  // there is one for each variable, x1 .. x<nvar> otherwise.
  std::vector<std::string> column_names(std::span<const std::string> variables = {}) const;
  // The names of the vector's parameters, in its order (those of the columns it estimates).
  std::vector<std::string> parameter_names(std::span<const std::string> variables = {}) const;
};

}  // namespace norv
