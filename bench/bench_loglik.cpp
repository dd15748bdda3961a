// Cost of one log-likelihood evaluation on a synthetic workload (1000 observations, 1 to 10
// friends, 100 draws, 3 explanatory variables of which 1 aggregate), beside the cost of
// the same number of normal-function evaluations done alone in a tight loop.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "model/loglik.h"
#include "modes/estimate.h"
#include "model/simulators.h"
#include "numerics/normal.h"
#include "run/state.h"

namespace {

using namespace norv;

struct Config {
  const char* name;
  char simulator;
  char rule;
  int istep;
};

const Config kConfigs[] = {{"G_L", 'G', 'L', 1},     {"H_L", 'H', 'L', 1},
                           {"H_H", 'H', 'H', 1},     {"H_R", 'H', 'R', 1},
                           {"H_lower", 'H', 'B', 1}, {"H_upper", 'H', 'B', 2}};

RunState make_state(const Config& c) {
  RunState st;
  st.settings.nobs = 1000;
  st.settings.nvar = 3;
  st.settings.numagg = 1;
  st.settings.maxgroupsize = 11;
  st.settings.nsim = 100;
  st.settings.rho_type = 'E';
  st.settings.simulator_type = c.simulator;
  st.settings.equilibrium_type = c.rule;
  st.mode.istep = c.istep;
  std::mt19937_64 gen(20240601);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  std::normal_distribution<double> nd;
  for (int i = 0; i < 3 * 1000; ++i) st.x.push_back(nd(gen));
  for (int i = 0; i < 1000; ++i) {
    const int nf = 1 + i % 10;
    st.nfriends.push_back(nf);
    const int own = d(gen) < 0.45;
    st.yint.push_back(own);
    st.y.push_back(own);
    int k = 0;
    for (int j = 0; j < nf; ++j) k += d(gen) < (own ? 0.55 : 0.35);
    st.ygint.push_back(k);
    st.reporting_rate.push_back(1.0);
  }
  for (int i = 0; i < 11 * 100; ++i) st.u.push_back(1.0 - d(gen));
  return st;
}

const std::vector<double> kB = {0.3, 0.2, 1.2, -0.1, 0.4, 0.3, -0.2};  // rx re gamma c b1..b3

// Phi and Phi^-1 evaluations (over all draws) that one evaluation makes.
std::pair<double, double> normal_counts(const RunState& st) {
  const double S = st.settings.nsim;
  const Selection rule = selection_rule(st.settings.equilibrium_type, st.mode.istep);
  double phi = 0.0, inv = 0.0;
  for (int i = 0; i < st.settings.nobs; ++i) {
    const int n = st.nfriends[i] + 1, k = st.ygint[i], y = st.yint[i];
    if (st.settings.simulator_type == 'G') {
      const RegionTable t = make_region_table(y, k, n);
      for (std::size_t r = 0; r < t.coef.size(); ++r) {
        bool prev_open = false;
        for (int j = 0; j < n; ++j) {
          const bool ol = t.lower[r * n + j] <= -kUnbounded, oh = t.upper[r * n + j] >= kUnbounded;
          if (j > 0) phi += S * (!ol + !oh);
          if (j > 0 && !prev_open) inv += S;
          prev_open = ol && oh;
        }
      }
    } else {
      phi += (n - 1) * S;
      inv += (n - 1) * S;
      const bool sel = rule != Selection::upper_bound && !(rule == Selection::low && y + k < 2);
      if (sel) inv += S;
    }
  }
  return {phi, inv};
}

void BM_Loglik(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const RunState st = make_state(c);
  LikelihoodEvaluator ev(model_options(st), sample_of(st, st.x), draws_of(st));
  double f = 0.0;
  for (auto _ : state) {
    f = ev(kB);
    benchmark::DoNotOptimize(f);
  }
  const auto [phi, inv] = normal_counts(st);
  state.SetLabel(c.name);
  state.counters["Phi"] = phi;
  state.counters["PhiInv"] = inv;
  state.counters["f"] = f;
}

// range(1) = 0: Phi arguments spread over both branches of AS 66 (its dearest case, every
// vector evaluates both); 1: arguments in the central branch only (its cheapest case), a
// lower bound on what the evaluation's Phi calls can cost. Phi^-1 costs the same for any
// argument.
void BM_NormalLoop(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const bool centre_only = state.range(1) == 1;
  const RunState st = make_state(c);
  const auto [phi, inv] = normal_counts(st);
  const long nphi = static_cast<long>(phi / 100), ninv = static_cast<long>(inv / 100);
  std::vector<double> x(100), p(100), out(100);
  std::mt19937_64 gen(5);
  std::normal_distribution<double> nd(0.0, 3.0);
  std::uniform_real_distribution<double> ud(0.0, 1.0);
  for (int i = 0; i < 100; ++i) {
    x[i] = centre_only ? 2.4 * ud(gen) - 1.2 : nd(gen);
    p[i] = ud(gen);
  }
  for (auto _ : state) {
    for (long r = 0; r < nphi; ++r) {
      cdfn1d(x, out);
      benchmark::DoNotOptimize(out.data());
    }
    for (long r = 0; r < ninv; ++r) {
      cdfinvn1d(p, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel(std::string(c.name) + (centre_only ? " centre" : " spread"));
}

void BM_Phi(benchmark::State& state) {
  std::vector<double> x(1000), out(1000);
  std::mt19937_64 gen(6);
  std::normal_distribution<double> nd(0.0, 3.0);
  for (double& e : x) e = nd(gen);
  for (auto _ : state) {
    cdfn1d(x, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PhiScalar(benchmark::State& state) {
  std::vector<double> x(1000), out(1000);
  std::mt19937_64 gen(6);
  std::normal_distribution<double> nd(0.0, 3.0);
  for (double& e : x) e = nd(gen);
  for (auto _ : state) {
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = cdfn0d(x[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PhiInv(benchmark::State& state) {
  std::vector<double> p(1000), out(1000);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> ud(0.0, 1.0);
  for (double& e : p) e = ud(gen);
  for (auto _ : state) {
    cdfinvn1d(p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

}  // namespace

BENCHMARK(BM_Loglik)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalLoop)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phi);
BENCHMARK(BM_PhiScalar);
BENCHMARK(BM_PhiInv);

BENCHMARK_MAIN();
