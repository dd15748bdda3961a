#pragma once
// Equilibria of one group's binary-choice game with peer effects.
//
// Member j of a group of n chooses 1 exactly when
//     propensity_j + gamma * (others choosing 1) / (n - 1) > 0,
// where propensity_j is its linear index plus its structural error. For gamma >= 0 the
// members choosing 1 in any equilibrium are the most inclined ones, so an equilibrium is
// fully described by its count e: the e members with the largest propensities choose 1.
#include <span>
#include <vector>

namespace norv::sim {

enum class Selection { low, high, random };

// Every count e in 0..n for which "the e most inclined members choose 1, the rest 0" is
// self-consistent, in increasing order. Requires gamma >= 0; the list is never empty then.
// A group of one member has no peers: it chooses 1 exactly when its propensity is positive.
std::vector<int> equilibrium_counts(std::span<const double> propensity, double gamma);

// The count the rule picks: the smallest, the largest, or the one at position
// floor(u * size) for a uniform u in [0, 1). counts must not be empty.
int select_equilibrium(std::span<const int> counts, Selection rule, double u);

// Who chooses 1 when e members do: the e largest propensities (ties broken by position).
std::vector<bool> members_choosing(std::span<const double> propensity, int e);

}  // namespace norv::sim
