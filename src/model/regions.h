#pragma once
// Equilibrium regions in integer threshold space. Member 1 is the individual, members
// 2..n the friends; a pattern with m friends choosing 1 puts them in the last m places.
// A rectangle holds n lower bounds then n upper bounds: lower < tau <= upper, with
// +-2147483647 for an open side.
#include <cstdint>
#include <span>
#include <vector>

namespace norv {

inline constexpr std::int32_t kOpenSide = 2147483647;

// Capacity of the region table of a group of n (1 to kMaxGroupSize) members.
int maxregions(int n);

// Rectangle of thresholds for which "own choice i, the last m friends choose 1" is an
// equilibrium of a group of n.
std::vector<std::int32_t> eqrange(int i, int m, int n);

std::vector<std::int32_t> rintersecti(std::span<const std::int32_t> a,
                                      std::span<const std::int32_t> b);
std::vector<float> rintersects(std::span<const float> a, std::span<const float> b);
std::vector<double> rintersectd(std::span<const double> a, std::span<const double> b);
bool nonemptyi(std::span<const std::int32_t> r);
bool nonemptys(std::span<const float> r);
bool nonemptyd(std::span<const double> r);

// Region table, maxregions(n) rows x (2n + 1) columns, column by column: element (r, c)
// at [(c - 1) * maxregions(n) + (r - 1)]. Column 1 is the signed weight; blank rows
// (weight 0) come last and are zero-filled. The rows are the inclusion-exclusion terms of
// "the pattern (y, k) is an equilibrium and no lower pattern is": each row is a chain of
// lower patterns, weighted by (-1)^length times the number of arrangements of the k
// friends the chain stands for, C(k, j1) C(j1, j2) ... C(j(m-1), jm) with j1 >= ... >= jm
// the friend counts from the largest chooser set down.
std::vector<std::int32_t> eqregion(int y, int k, int n);

// The same rows weighted by the product of the candidates' own coefficients C(k, j1)
// C(k, j2) ...; kept to show where that count differs from the chain count (n >= 5).
// Its weights overflow 32 bits for the largest groups; use it for n <= 8 only.
std::vector<std::int32_t> eqregion_product_weights(int y, int k, int n);

}  // namespace norv
