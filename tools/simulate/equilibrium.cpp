#include "equilibrium.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace norv::sim {
namespace {

// Positions ordered from the most to the least inclined member.
std::vector<std::size_t> by_inclination(std::span<const double> propensity) {
  std::vector<std::size_t> order(propensity.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return propensity[a] > propensity[b]; });
  return order;
}

}  // namespace

std::vector<int> equilibrium_counts(std::span<const double> propensity, double gamma) {
  const int n = static_cast<int>(propensity.size());
  const auto order = by_inclination(propensity);
  // Peer effect of one more member choosing 1.
  const double step = n > 1 ? gamma / static_cast<double>(n - 1) : 0.0;
  std::vector<int> counts;
  for (int e = 0; e <= n; ++e) {
    // The least inclined of the e choosing 1 sees e - 1 others choosing 1 ...
    const bool ones_stay =
        e == 0 || propensity[order[static_cast<std::size_t>(e - 1)]] + step * (e - 1) > 0.0;
    // ... and the most inclined of the others sees e.
    const bool zeros_stay =
        e == n || !(propensity[order[static_cast<std::size_t>(e)]] + step * e > 0.0);
    if (ones_stay && zeros_stay) counts.push_back(e);
  }
  return counts;
}

int select_equilibrium(std::span<const int> counts, Selection rule, double u) {
  switch (rule) {
    case Selection::low:
      return counts.front();
    case Selection::high:
      return counts.back();
    case Selection::random:
      break;
  }
  auto pick = static_cast<std::size_t>(u * static_cast<double>(counts.size()));
  return counts[std::min(pick, counts.size() - 1)];
}

std::vector<bool> members_choosing(std::span<const double> propensity, int e) {
  const auto order = by_inclination(propensity);
  std::vector<bool> chosen(propensity.size(), false);
  for (int r = 0; r < e; ++r) chosen[order[static_cast<std::size_t>(r)]] = true;
  return chosen;
}

}  // namespace norv::sim
