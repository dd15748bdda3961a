#pragma once
// The data-generating process: groups of friends playing the peer-effects game.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "equilibrium.h"

namespace norv::sim {

struct Model {
  int nobs = 1000;
  int nvar = 3;
  int numagg = 1;  // the first numagg variables are aggregate (shared by the group)
  double constant = -0.2;
  std::vector<double> beta;  // nvar coefficients, aggregate ones first
  double rho_x = 0.3;        // pairwise correlation of the members' individual indices
  double rho_e = 0.3;        // pairwise correlation of the members' errors
  double gamma = 1.0;        // peer effect, >= 0
  Selection rule = Selection::low;
  // Every group has this many members when >= 1; otherwise the number of friends is
  // drawn from friend_weights (index = number of friends, 0..10; need not sum to 1).
  int fixed_group = 0;
  std::array<double, 11> friend_weights{};
  std::uint64_t seed = 1;
};

// What the data file keeps of one group: member 1's view.
struct Observation {
  int y = 0;                 // member 1's choice
  int nfriends = 0;          // group size - 1
  int friends_choosing = 0;  // friends choosing 1
  std::vector<double> x;     // member 1's explanatory variables, nvar values
  int nequilibria = 0;       // how many equilibria the group's draw had
};

// The largest group size the model can produce.
int largest_group(const Model& m);

// Members' values that are jointly normal with unit variance and pairwise correlation rho
// (rho >= -1/(n-1)), made from n independent standard normals z:
//   x_j = a z_j + b (z_1 + ... + z_n), a = sqrt(1 - rho), b = (sqrt(1 + (n-1) rho) - a) / n.
std::vector<double> equicorrelated(std::span<const double> z, double rho);

// Simulates m.nobs groups. The stream of draws per group: the number of friends (one
// uniform, only without a fixed group size), the aggregate variables, each individual
// variable for all members, the errors of all members, and one uniform for the random rule.
std::vector<Observation> simulate(const Model& m);

}  // namespace norv::sim
