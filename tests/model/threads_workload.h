#pragma once
// A likelihood workload with groups of every size 1 to 11, made by a fixed generator: the
// same inputs for the thread tests and for the values pinned from the single-threaded
// evaluator.
#include <cmath>
#include <cstdint>
#include <vector>

namespace norv::test {

struct Workload {
  int nobs = 0, nvar = 3, numagg = 1, m = 11, nsim = 0;
  std::vector<double> x, y, rate, u;
  std::vector<int> nfriends, yint, ygint;
};

inline Workload make_workload(int nobs, int nsim, std::uint64_t seed) {
  std::uint64_t s = seed;
  auto uniform = [&s] {  // splitmix64, in (0, 1)
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  };
  Workload w;
  w.nobs = nobs;
  w.nsim = nsim;
  for (int i = 0; i < w.nvar * nobs; ++i) w.x.push_back(2.0 * uniform() - 1.0);
  for (int i = 0; i < nobs; ++i) {
    const int nf = (i * 7) % 11;  // every group size, interleaved
    const int own = uniform() < 0.45 ? 1 : 0;
    int k = 0;
    for (int j = 0; j < nf; ++j) k += uniform() < (own ? 0.55 : 0.35) ? 1 : 0;
    w.nfriends.push_back(nf);
    w.yint.push_back(own);
    w.y.push_back(own);
    w.ygint.push_back(k);
    w.rate.push_back(i % 3 == 0 ? 1.0 : 0.7 + 0.1 * (i % 4));  // some above 1
  }
  for (int i = 0; i < w.m * nsim; ++i) w.u.push_back(1.0 - uniform() * 0.999999);
  return w;
}

}  // namespace norv::test
