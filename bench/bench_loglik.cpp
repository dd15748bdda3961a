// Where the time of a likelihood evaluation goes, on a mix of groups of every size 1 to 11
// (as many observations of each size), 100 draws, 3 explanatory variables of which 1
// aggregate. Every figure that compares two things comes from timings taken alternately
// in the same iterations of one process, so that a loaded machine slows both alike:
//   BM_Evaluation      ms per evaluation at a number of threads
//   BM_ThreadSpeedup   one thread against k threads: speedup and speedup / k
//   BM_Replay          one evaluation against a replay of exactly its own Phi and Phi^-1
//                      calls with the program's kernels: their ratio, the calls per
//                      evaluation and the replay's ns per call of each function
//   BM_MachineScaling  what the machine itself allows: k threads each replaying the same
//                      recorded normal-function calls of an evaluation, against one thread
//                      (no shared data, no synchronisation inside the timed work)
//   BM_SmallProblem    a small problem on k threads: the gradient's batch (the point and
//                      its npar forward-difference points) and a single evaluation, each
//                      against one thread, beside the machine's own scaling measured in the
//                      same iterations (k threads each replaying the problem's recorded
//                      normal-function calls, against one): the speedups, and each against
//                      the machine's (medians of the iterations)
//   BM_AgainstBaseline one thread against another version of the program built in
//                      (cmake -DNORV_BENCH_BASELINE=DIR, see CMakeLists.txt): its speedup,
//                      and whether the two objectives are the same bits
//   BM_KernelForm      one evaluation with the 4-lane normal kernels against one with
//                      another form (8 lanes for this build's instruction set, or for
//                      AVX-512), alternately: the speedup, and whether the bits agree
//   BM_ReplayForm      the same for a replay of an evaluation's own normal-function calls
//   BM_Phi, BM_PhiInv  the kernels alone on synthetic arguments, per form
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/threads.h"
#include "model/loglik.h"
#include "numerics/normal.h"

#ifdef NORV_BENCH_HAS_BASELINE
#include "baseline/baseline.h"
#endif

namespace {

using namespace norv;
using Clock = std::chrono::steady_clock;

struct Config {
  const char* name;
  char simulator;
  Selection rule;
};

const Config kConfigs[] = {{"G_L", 'G', Selection::low},
                           {"H_L", 'H', Selection::low},
                           {"H_H", 'H', Selection::high},
                           {"H_R", 'H', Selection::random},
                           {"H_lower", 'H', Selection::lower_bound},
                           {"H_upper", 'H', Selection::upper_bound}};

constexpr int kNsim = 100, kM = 11, kNvar = 3;

// nobs observations, group sizes 1 to 11 in turn.
struct Inputs {
  int nobs = 0;
  std::vector<double> x, y, rate, u;
  std::vector<int> nfriends, yint, ygint;
  Sample sample() const { return {nobs, kNvar, 1, x, y, rate, nfriends, yint, ygint}; }
  DrawSet draws() const { return {u, kM, kNsim}; }
};

Inputs make_inputs(int nobs) {
  std::uint64_t s = 20240601;
  auto uniform = [&s] {  // splitmix64, in (0, 1)
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  };
  Inputs in;
  in.nobs = nobs;
  for (int i = 0; i < kNvar * nobs; ++i) in.x.push_back(2.0 * uniform() - 1.0);
  for (int i = 0; i < nobs; ++i) {
    const int nf = i % 11;
    const int own = uniform() < 0.45 ? 1 : 0;
    int k = 0;
    for (int j = 0; j < nf; ++j) k += uniform() < (own ? 0.55 : 0.35) ? 1 : 0;
    in.nfriends.push_back(nf);
    in.yint.push_back(own);
    in.y.push_back(own);
    in.ygint.push_back(k);
    in.rate.push_back(1.0);
  }
  for (int i = 0; i < kM * kNsim; ++i) in.u.push_back(1.0 - uniform());
  return in;
}

const std::vector<double> kB = {0.3, 0.2, 1.2, -0.1, 0.4, 0.3, -0.2};  // rx re gamma c b1..b3

ModelOptions options(const Config& c, int threads) {
  ModelOptions o;
  o.layout.rho_e_estimated = true;
  o.layout.nvar = kNvar;
  o.simulator_type = *simulator_type_of(c.simulator);
  o.rule = c.rule;
  o.threads = threads;
  return o;
}

// Threads of an argument: 0 stands for every usable CPU.
int threads_of(std::int64_t a) {
  return a == 0 ? usable_cpus() : static_cast<int>(a);
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Two objectives timed alternately in the same iterations (each first every other time), so
// that a loaded machine slows both alike: their mean milliseconds, and whether every pair of
// values was the same bits.
struct Alternated {
  double ms_a = 0.0, ms_b = 0.0;
  bool same_bits = true;
};
template <class A, class B>
Alternated time_alternately(benchmark::State& state, A&& a, B&& b) {
  Alternated r;
  long n = 0;
  for (auto _ : state) {
    const bool a_first = n % 2 == 0;
    double fa = 0.0, fb = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
      const auto t0 = Clock::now();
      if ((pass == 0) == a_first) {
        fa = a();
        r.ms_a += ms_since(t0);
      } else {
        fb = b();
        r.ms_b += ms_since(t0);
      }
    }
    r.same_bits = r.same_bits && std::memcmp(&fa, &fb, sizeof fa) == 0;
    ++n;
  }
  r.ms_a /= static_cast<double>(n);
  r.ms_b /= static_cast<double>(n);
  return r;
}

// range(0) config, range(1) threads (0: all), range(2) observations.
void BM_Evaluation(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const int threads = threads_of(state.range(1));
  const Inputs in = make_inputs(static_cast<int>(state.range(2)));
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator ev(options(c, threads), s, d);
  double f = 0.0;
  for (auto _ : state) {
    f = ev(kB);
    benchmark::DoNotOptimize(f);
  }
  state.SetLabel(std::string(c.name) + " threads=" + std::to_string(threads));
  state.counters["f"] = f;
}

// range(0) config, range(1) k threads (0: all), range(2) observations.
void BM_ThreadSpeedup(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const int k = threads_of(state.range(1));
  const Inputs in = make_inputs(static_cast<int>(state.range(2)));
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator one(options(c, 1), s, d), many(options(c, k), s, d);
  const Alternated t = time_alternately(
      state, [&] { return one(kB); }, [&] { return many(kB); });
  state.SetLabel(std::string(c.name) + " k=" + std::to_string(k));
  state.counters["ms_1"] = t.ms_a;
  state.counters["ms_k"] = t.ms_b;
  state.counters["speedup"] = t.ms_a / t.ms_b;
  state.counters["speedup_per_k"] = t.ms_a / t.ms_b / k;
  state.counters["same_bits"] = t.same_bits ? 1 : 0;
}

// Every recorded call again, in order, on its own arguments: the Phi calls, the Phi^-1
// calls, or both.
void replay_calls(const NormalCallRecord& rec, std::vector<double>& out, bool phi = true,
                  bool inv = true) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < rec.lengths.size(); ++k) {
    const std::size_t len = rec.lengths[k];
    const std::span<const double> a(rec.args.data() + at, len);
    const std::span<double> o(out.data() + at, len);
    if (rec.inverse[k] ? inv : phi) {
      if (rec.inverse[k]) {
        cdfinvn1d(a, o);
      } else {
        cdfn1d(a, o);
      }
    }
    at += len;
  }
  benchmark::DoNotOptimize(out.data());
}

// range(0) config, range(1) observations.
void BM_Replay(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const Inputs in = make_inputs(static_cast<int>(state.range(1)));
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator ev(options(c, 1), s, d);
  ev(kB);  // region tables and draws made
  NormalCallRecord rec;
  record_normal_calls(&rec);
  ev(kB);
  record_normal_calls(nullptr);
  double phi_calls = 0.0, inv_calls = 0.0;
  for (std::size_t k = 0; k < rec.lengths.size(); ++k)
    (rec.inverse[k] ? inv_calls : phi_calls) += rec.lengths[k];
  std::vector<double> out(rec.args.size());
  auto replay = [&](bool phi, bool inv) { replay_calls(rec, out, phi, inv); };

  double te = 0.0, tr = 0.0, tphi = 0.0, tinv = 0.0;
  long n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(ev(kB));
    te += ms_since(t0);
    t0 = Clock::now();
    replay(true, true);
    tr += ms_since(t0);
    t0 = Clock::now();
    replay(true, false);
    tphi += ms_since(t0);
    t0 = Clock::now();
    replay(false, true);
    tinv += ms_since(t0);
    ++n;
  }
  state.SetLabel(c.name);
  state.counters["eval_ms"] = te / n;
  state.counters["replay_ms"] = tr / n;
  state.counters["eval_per_replay"] = te / tr;
  state.counters["phi_calls"] = phi_calls;
  state.counters["phiinv_calls"] = inv_calls;
  state.counters["phi_ns"] = tphi / n * 1e6 / phi_calls;
  state.counters["phiinv_ns"] = inv_calls > 0 ? tinv / n * 1e6 / inv_calls : 0.0;
}

// The normal-function calls of one single-threaded evaluation, recorded.
NormalCallRecord record_calls(const Config& c, int nobs) {
  const Inputs in = make_inputs(nobs);
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator ev(options(c, 1), s, d);
  ev(kB);
  NormalCallRecord rec;
  record_normal_calls(&rec);
  ev(kB);
  record_normal_calls(nullptr);
  return rec;
}

// range(0) config, range(1) k threads (0: all): k threads each replaying the calls of an
// evaluation of 1100 observations against one thread doing it once, alternately.
void BM_MachineScaling(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const int k = threads_of(state.range(1));
  const NormalCallRecord rec = record_calls(c, 1100);
  std::vector<std::vector<double>> outs(static_cast<std::size_t>(k),
                                        std::vector<double>(rec.args.size()));
  WorkerPool pool(k);
  double t1 = 0.0, tk = 0.0;
  long n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    replay_calls(rec, outs[0]);
    t1 += ms_since(t0);
    t0 = Clock::now();
    pool.run([&](int w) { replay_calls(rec, outs[static_cast<std::size_t>(w)]); });
    tk += ms_since(t0);
    ++n;
  }
  state.SetLabel(std::string(c.name) + " k=" + std::to_string(k));
  state.counters["ms_1"] = t1 / n;
  state.counters["ms_k"] = tk / n;
  state.counters["efficiency"] = t1 / tk;
}

// The form of range(arg), or false (the benchmark skipped) where this CPU cannot run it.
bool runnable_form(benchmark::State& state, NormalKernels& k, int arg = 0) {
  k = static_cast<NormalKernels>(state.range(arg));
  if (normal_kernels_runnable(k)) return true;
  state.SkipWithError((std::string(normal_kernels_name(k)) + " kernels cannot run here").c_str());
  return false;
}

// range(0) config, range(1) the other form (NormalKernels), range(2) observations: one
// thread, the 4-lane kernels against the other form, alternately.
void BM_KernelForm(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  NormalKernels form;
  if (!runnable_form(state, form, 1)) return;
  const Inputs in = make_inputs(static_cast<int>(state.range(2)));
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator ev(options(c, 1), s, d);
  const Alternated t = time_alternately(
      state,
      [&] {
        use_normal_kernels(NormalKernels::lanes4);
        return ev(kB);
      },
      [&] {
        use_normal_kernels(form);
        return ev(kB);
      });
  use_normal_kernels(NormalKernels::lanes4);
  state.SetLabel(std::string(c.name) + " " + normal_kernels_name(form));
  state.counters["ms_4"] = t.ms_a;
  state.counters["ms_form"] = t.ms_b;
  state.counters["speedup"] = t.ms_a / t.ms_b;
  state.counters["same_bits"] = t.same_bits ? 1 : 0;
}

// range(0) config, range(1) the other form: a replay of one evaluation's normal-function
// calls (1100 observations) with the 4-lane kernels against the other form, alternately.
void BM_ReplayForm(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  NormalKernels form;
  if (!runnable_form(state, form, 1)) return;
  const NormalCallRecord rec = record_calls(c, 1100);
  std::vector<double> out(rec.args.size());
  const Alternated t = time_alternately(
      state,
      [&] {
        use_normal_kernels(NormalKernels::lanes4);
        replay_calls(rec, out);
        return 0.0;
      },
      [&] {
        use_normal_kernels(form);
        replay_calls(rec, out);
        return 0.0;
      });
  use_normal_kernels(NormalKernels::lanes4);
  state.SetLabel(std::string(c.name) + " " + normal_kernels_name(form));
  state.counters["ms_4"] = t.ms_a;
  state.counters["ms_form"] = t.ms_b;
  state.counters["speedup"] = t.ms_a / t.ms_b;
}

// The gradient's batch at kB: the point itself and its npar forward-difference points.
std::vector<std::vector<double>> gradient_batch() {
  std::vector<std::vector<double>> points(kB.size() + 1, kB);
  for (std::size_t j = 0; j < kB.size(); ++j) {
    const double a = std::max(std::fabs(kB[j]), 0.01);
    points[j + 1][j] = kB[j] + ((kB[j] + 1e-8 * a) - kB[j]);
  }
  return points;
}

// The machine's yardstick for a problem: each of k threads the problem's own
// normal-function calls, the first calls' arguments copied into its own cache-sized arrays
// and replayed as often as the evaluation makes calls (no shared data, no synchronisation,
// no memory traffic).
class Yardstick {
 public:
  Yardstick(const NormalCallRecord& rec, int k) : pool_(k) {
    NormalCallRecord part;
    std::size_t at = 0;
    for (std::size_t q = 0; q < rec.lengths.size() && at + rec.lengths[q] <= 8192; ++q) {
      part.lengths.push_back(rec.lengths[q]);
      part.inverse.push_back(rec.inverse[q]);
      at += rec.lengths[q];
    }
    part.args.assign(rec.args.begin(), rec.args.begin() + static_cast<std::ptrdiff_t>(at));
    repeats_ = std::max<std::size_t>(1, rec.args.size() / std::max<std::size_t>(at, 1));
    parts_.assign(static_cast<std::size_t>(k), part);
    outs_.assign(static_cast<std::size_t>(k), std::vector<double>(at));
  }
  void one() { replay(0); }
  void all() {
    pool_.run([this](int w) { replay(w); });
  }

 private:
  void replay(int w) {
    for (std::size_t r = 0; r < repeats_; ++r)
      replay_calls(parts_[static_cast<std::size_t>(w)], outs_[static_cast<std::size_t>(w)]);
  }
  WorkerPool pool_;
  std::size_t repeats_ = 1;
  std::vector<NormalCallRecord> parts_;
  std::vector<std::vector<double>> outs_;
};

// a and b timed one after the other, a first when a_first: their milliseconds appended to
// ta and tb.
template <class A, class B>
void time_pair(bool a_first, A&& a, B&& b, std::vector<double>& ta, std::vector<double>& tb) {
  for (int pass = 0; pass < 2; ++pass) {
    const auto t0 = Clock::now();
    if ((pass == 0) == a_first) {
      a();
      ta.push_back(ms_since(t0));
    } else {
      b();
      tb.push_back(ms_since(t0));
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// range(0) config, range(1) k threads (0: all), range(2) observations.
void BM_SmallProblem(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const int k = threads_of(state.range(1));
  const int nobs = static_cast<int>(state.range(2));
  const Inputs in = make_inputs(nobs);
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator one(options(c, 1), s, d), many(options(c, k), s, d);
  const auto points = gradient_batch();
  std::vector<double> v1(points.size()), vk(points.size());
  Yardstick machine(record_calls(c, nobs), k);
  std::vector<double> b1, bk, e1, ek, m1, mk;  // milliseconds of each iteration
  bool same = true;
  long n = 0;
  for (auto _ : state) {
    // The three pairs in turn, each pair's order alternating, so that a loaded machine
    // slows all alike.
    const bool first = n % 2 == 0;
    time_pair(
        first, [&] { one.evaluate(points, v1); }, [&] { many.evaluate(points, vk); }, b1, bk);
    double f1 = 0.0, fk = 0.0;
    time_pair(
        first, [&] { f1 = one(kB); }, [&] { fk = many(kB); }, e1, ek);
    same = same && v1 == vk && f1 == v1[0] && fk == v1[0];
    time_pair(
        first, [&] { machine.one(); }, [&] { machine.all(); }, m1, mk);
    ++n;
  }
  // Medians over the iterations: a thread of the k descheduled for a moment by other work
  // on the machine would otherwise weigh on the short timings as much as on the long.
  const double speedup = k * median(m1) / median(mk);  // the machine's: k replays at once
  state.SetLabel(std::string(c.name) + " k=" + std::to_string(k) + " nobs=" + std::to_string(nobs));
  state.counters["batch_ms_1"] = median(b1);
  state.counters["batch_ms_k"] = median(bk);
  state.counters["batch_speedup"] = median(b1) / median(bk);
  state.counters["eval_speedup"] = median(e1) / median(ek);
  state.counters["machine_speedup"] = speedup;
  state.counters["batch_vs_machine"] = median(b1) / median(bk) / speedup;
  state.counters["eval_vs_machine"] = median(e1) / median(ek) / speedup;
  state.counters["same_bits"] = same ? 1 : 0;
}

#ifdef NORV_BENCH_HAS_BASELINE
// range(0) config, range(1) observations: one thread of this version against the other.
void BM_AgainstBaseline(benchmark::State& state) {
  const Config& c = kConfigs[state.range(0)];
  const Inputs in = make_inputs(static_cast<int>(state.range(1)));
  const Sample s = in.sample();
  const DrawSet d = in.draws();
  LikelihoodEvaluator ev(options(c, 1), s, d);
  bench_baseline::Inputs bi;
  bi.nobs = in.nobs;
  bi.nvar = kNvar;
  bi.numagg = 1;
  bi.maxgroupsize = kM;
  bi.nsim = kNsim;
  bi.x = in.x;
  bi.y = in.y;
  bi.reporting_rate = in.rate;
  bi.u = in.u;
  bi.nfriends = in.nfriends;
  bi.yint = in.yint;
  bi.ygint = in.ygint;
  bi.simulator_type = c.simulator;
  bi.rule = static_cast<int>(c.rule);
  bench_baseline::Evaluator base(bi);
  const Alternated t = time_alternately(
      state, [&] { return base(kB); }, [&] { return ev(kB); });
  state.SetLabel(c.name);
  state.counters["baseline_ms"] = t.ms_a;
  state.counters["ms"] = t.ms_b;
  state.counters["speedup"] = t.ms_a / t.ms_b;
  state.counters["same_bits"] = t.same_bits ? 1 : 0;
}
#endif

// range(0) form.
void BM_Phi(benchmark::State& state) {
  NormalKernels k;
  if (!runnable_form(state, k)) return;
  std::vector<double> x(1000), out(1000);
  std::uint64_t s = 6;
  for (double& e : x)
    e = 6.0 *
            (static_cast<double>((s = s * 6364136223846793005ULL + 1) >> 11) / 9007199254740992.0) -
        3.0;
  for (auto _ : state) {
    cdfn1d(k, x, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(normal_kernels_name(k));
  state.SetItemsProcessed(state.iterations() * 1000);
}

// range(0) form.
void BM_PhiInv(benchmark::State& state) {
  NormalKernels k;
  if (!runnable_form(state, k)) return;
  std::vector<double> p(1000), out(1000);
  std::uint64_t s = 7;
  for (double& e : p)
    e = (static_cast<double>((s = s * 6364136223846793005ULL + 1) >> 11) + 0.5) /
        9007199254740992.0;
  for (auto _ : state) {
    cdfinvn1d(k, p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(normal_kernels_name(k));
  state.SetItemsProcessed(state.iterations() * 1000);
}

void evaluation_args(benchmark::internal::Benchmark* b) {
  for (int c = 0; c < 6; ++c)
    for (int t : {1, 2, 4, 8, 0}) b->Args({c, t, 3000});
}
void speedup_args(benchmark::internal::Benchmark* b) {
  for (int c = 0; c < 6; ++c)
    for (int t : {2, 4, 8}) b->Args({c, t, 3000});
}

}  // namespace

BENCHMARK(BM_Evaluation)->Apply(evaluation_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreadSpeedup)->Apply(speedup_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MachineScaling)
    ->ArgsProduct({{0, 1}, {2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SmallProblem)
    ->Args({0, 8, 300})
    ->Args({0, 0, 300})
    ->Args({2, 8, 3000})
    ->Args({2, 0, 3000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Replay)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1100}})->Unit(benchmark::kMillisecond);
#ifdef NORV_BENCH_HAS_BASELINE
BENCHMARK(BM_AgainstBaseline)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1100}})
    ->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_KernelForm)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2}, {1100}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayForm)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Phi)->DenseRange(0, 2);
BENCHMARK(BM_PhiInv)->DenseRange(0, 2);

BENCHMARK_MAIN();
