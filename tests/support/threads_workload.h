#pragma once
// A likelihood workload with groups of every size 1 to 11, made by a fixed generator: the
// same inputs for the thread tests and for the values pinned from the single-threaded
// evaluator.
#include <cstdint>
#include <vector>

#include "support/test_random.h"

namespace norv_test {

struct Workload {
  int nobs = 0, nvar = 3, numagg = 1, m = 11, nsim = 0;
  std::vector<double> x, y, rate, u;
  std::vector<int> nfriends, yint, ygint;
};

inline Workload make_workload(int nobs, int nsim, std::uint64_t seed) {
  TestRandom r(seed);
  Workload w;
  w.nobs = nobs;
  w.nsim = nsim;
  for (int i = 0; i < w.nvar * nobs; ++i) w.x.push_back(2.0 * r.uniform() - 1.0);
  for (int i = 0; i < nobs; ++i) {
    const int nf = (i * 7) % 11;  // every group size, interleaved
    const int own = r.uniform() < 0.45 ? 1 : 0;
    int k = 0;
    for (int j = 0; j < nf; ++j) k += r.uniform() < (own ? 0.55 : 0.35) ? 1 : 0;
    w.nfriends.push_back(nf);
    w.yint.push_back(own);
    w.y.push_back(own);
    w.ygint.push_back(k);
    w.rate.push_back(i % 3 == 0 ? 1.0 : 0.7 + 0.1 * (i % 4));  // some above 1
  }
  for (int i = 0; i < w.m * nsim; ++i) w.u.push_back(1.0 - r.uniform() * 0.999999);
  return w;
}

}  // namespace norv_test
