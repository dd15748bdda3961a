/*
 * Builds each group from a single seeded stream: the draws become correlated variables and errors,
 * these add up to propensities, and the equilibrium functions turn the propensities into choices,
 * of which member 1's view is kept. The order of the draws is part of the result, so adding,
 * dropping or moving one changes the data for every seed.
 */
#include "dgp.h"

#include <cmath>
#include <cstddef>

#include "sim_random.h"

#ifdef __clang__
#pragma clang fp contract(off)
#endif

namespace norv::sim {
namespace {

int draw_friends(const Model& m, SplitMix64& rng) {
  double total = 0.0;
  for (double w : m.friend_weights) total += w;
  const double target = rng.uniform() * total;
  double acc = 0.0;
  int last = 0;
  for (int k = 0; k < static_cast<int>(m.friend_weights.size()); ++k) {
    const double w = m.friend_weights[static_cast<std::size_t>(k)];
    // Skipping zero weights keeps last on a count that can really occur.
    if (w <= 0.0) continue;
    last = k;
    acc += w;
    if (target < acc) return k;
  }
  return last;  // rounding at the top end
}

std::vector<double> normals(SplitMix64& rng, int n) {
  std::vector<double> z(static_cast<std::size_t>(n));
  for (double& v : z) v = rng.normal();
  return z;
}

}  // namespace

// With all weights zero this gives 1, the size draw_friends then leads to.
int largest_group(const Model& m) {
  if (m.fixed_group >= 1) return m.fixed_group;
  int top = 0;
  for (int k = 0; k < static_cast<int>(m.friend_weights.size()); ++k)
    if (m.friend_weights[static_cast<std::size_t>(k)] > 0.0) top = k;
  return top + 1;
}

std::vector<double> equicorrelated(std::span<const double> z, double rho) {
  const double n = static_cast<double>(z.size());
  const double a = std::sqrt(1.0 - rho);
  // Chosen so that a + n b = sqrt(1 + (n - 1) rho), the scale of the members' common direction. A
  // rho below -1/(n - 1) would make the root NaN.
  const double b = (std::sqrt(1.0 + (n - 1.0) * rho) - a) / n;
  double sum = 0.0;
  for (double v : z) sum += v;
  std::vector<double> out(z.size());
  for (std::size_t j = 0; j < z.size(); ++j) out[j] = a * z[j] + b * sum;
  return out;
}

std::vector<Observation> simulate(const Model& m) {
  SplitMix64 rng(m.seed);
  std::vector<Observation> data;
  data.reserve(static_cast<std::size_t>(m.nobs));
  const auto nagg = static_cast<std::size_t>(m.numagg);
  const auto nvar = static_cast<std::size_t>(m.nvar);
  for (int i = 0; i < m.nobs; ++i) {
    const int n = m.fixed_group >= 1 ? m.fixed_group : 1 + draw_friends(m, rng);
    const auto nn = static_cast<std::size_t>(n);
    Observation obs;
    obs.nfriends = n - 1;
    obs.x.assign(nvar, 0.0);

    // One linear index per member; an aggregate variable shifts them all equally.
    std::vector<double> index(nn, m.constant);
    for (std::size_t h = 0; h < nagg; ++h) {
      const double v = rng.normal();
      obs.x[h] = v;
      for (double& ix : index) ix += m.beta[h] * v;
    }
    // Independent, equicorrelated individual columns make the individual indices
    // equicorrelated with the same rho_x, whatever the coefficients.
    for (std::size_t h = nagg; h < nvar; ++h) {
      const auto col = equicorrelated(normals(rng, n), m.rho_x);
      obs.x[h] = col[0];
      for (std::size_t j = 0; j < nn; ++j) index[j] += m.beta[h] * col[j];
    }
    const auto err = equicorrelated(normals(rng, n), m.rho_e);
    std::vector<double> propensity(nn);
    for (std::size_t j = 0; j < nn; ++j) propensity[j] = index[j] + err[j];

    const auto counts = equilibrium_counts(propensity, m.gamma);
    // Drawn only for the random rule, so the low and high rules see identical groups for one seed.
    const double u = m.rule == Selection::random ? rng.uniform() : 0.0;
    const int e = select_equilibrium(counts, m.rule, u);
    const auto chosen = members_choosing(propensity, e);
    obs.y = chosen[0] ? 1 : 0;
    for (std::size_t j = 1; j < nn; ++j) obs.friends_choosing += chosen[j] ? 1 : 0;
    obs.nequilibria = static_cast<int>(counts.size());
    data.push_back(std::move(obs));
  }
  return data;
}

}  // namespace norv::sim
