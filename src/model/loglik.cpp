#include "model/loglik.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>

#include "model/covariance.h"
#include "model/regions.h"
#include "numerics/matrix.h"

namespace norv {

namespace {

// Chunks of observations handed to the threads, about this many per thread: enough that
// the last chunks even out the threads' finishing times, few enough that claiming them
// costs nothing beside their work.
constexpr int kChunksPerThread = 8;

// Relative cost of one observation's probability: the region rows times the group size for
// GHK, the group size for the hybrid (both roughly the normal-function calls made).
double relative_cost(const ModelOptions& o, RegionTables& tables, int y, int k, int n) {
  if (n <= 1) return 1.0;
  if (o.simulator_type != 'G') return static_cast<double>(n);
  if (y < 0 || y > 1 || k < 0 || k > n - 1 || n > 11) return 1.0;
  return 1.0 + static_cast<double>(tables.get(y, k, n).coef.size() * static_cast<std::size_t>(n));
}

}  // namespace

struct LikelihoodEvaluator::Impl {
  Impl(const ModelOptions& o, const Sample& s, const DrawSet& d);
  void plan();
  void probabilities(OutcomeSimulator& sim, std::size_t from, std::size_t to, double xbmean,
                     double rx, double gm);

  ModelOptions opt;
  Sample data;
  DrawSet draws;
  // Made once and read by every thread: the draws by coordinate and the region tables of
  // the sample's outcomes.
  DrawsByCoord coords;
  RegionTables tables;
  std::vector<std::unique_ptr<OutcomeSimulator>> sims;  // one per thread
  std::unique_ptr<WorkerPool> pool;
  // The observations dearest first, cut into chunks that the threads claim in turn.
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> chunk_end;
  std::atomic<std::size_t> next_chunk{0};
  std::vector<double> xbind, xbagg, L, terms;
  long evaluations = 0;
};

LikelihoodEvaluator::Impl::Impl(const ModelOptions& o, const Sample& s, const DrawSet& d)
    : opt(o), data(s), draws(d), coords(d.u, d.maxgroupsize, d.nsim) {
  opt.threads = std::clamp(opt.threads, 1, kMaxThreads);
  const int nobs = std::max(data.nobs, 0);
  const int threads = std::min(opt.threads, std::max(nobs, 1));
  for (int t = 0; t < threads; ++t) sims.push_back(std::make_unique<OutcomeSimulator>());
  plan();  // fills the region tables before any thread reads them
  for (auto& sim : sims) sim->share(coords, tables);
  if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
}

void LikelihoodEvaluator::Impl::plan() {
  const std::size_t sn = static_cast<std::size_t>(std::max(data.nobs, 0));
  std::vector<double> cost(sn);
  double total = 0.0;
  for (std::size_t i = 0; i < sn; ++i) {
    const int n = data.nfriends[i] + 1, k = data.ygint[i], y = data.yint[i];
    double c = relative_cost(opt, tables, y, k, n);
    if (opt.correct_underreporting && y + 1 <= 1) c += relative_cost(opt, tables, y + 1, k, n);
    cost[i] = c;
    total += c;
  }
  order.resize(sn);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return cost[a] > cost[b]; });
  // Chunks of about equal cost; an observation dearer than that is a chunk of its own.
  const double target = total / (static_cast<double>(sims.size()) * kChunksPerThread);
  double acc = 0.0;
  for (std::size_t v = 0; v < sn; ++v) {
    acc += cost[order[v]];
    if (acc >= target || v + 1 == sn) {
      chunk_end.push_back(v + 1);
      acc = 0.0;
    }
  }
  terms.assign(sn, 0.0);
}

// The terms of the observations order[from .. to - 1].
void LikelihoodEvaluator::Impl::probabilities(OutcomeSimulator& sim, std::size_t from,
                                              std::size_t to, double xbmean, double rx, double gm) {
  const Sample& d = data;
  const bool use_ghk = opt.simulator_type == 'G';
  const int m = draws.maxgroupsize;
  for (std::size_t v = from; v < to; ++v) {
    const std::size_t i = order[v];
    const int n = d.nfriends[i] + 1;
    const int k = d.ygint[i];
    auto prob = [&](int y) {
      return use_ghk ? sim.ghk(y, k, xbind[i], xbagg[i], xbmean, rx, gm, n, L, m)
                     : sim.hybrid(y, k, xbind[i], xbagg[i], xbmean, rx, gm, n, L, m, opt.rule);
    };
    double p = prob(d.yint[i]);
    if (opt.correct_underreporting) {
      // A group's rate above 1 means no underreporting there; the log keeps the raw rates.
      const double r = std::min(d.reporting_rate[i], 1.0);
      p = ((r - 1.0) * d.y[i] + 1.0) * p;
      if (r != 1.0) p = p + (1.0 - r) * prob(d.yint[i] + 1);
      p = p > 1e-50 ? p : 1e-50;
    }
    terms[i] = std::log(p);
  }
}

LikelihoodEvaluator::LikelihoodEvaluator(const ModelOptions& options, const Sample& sample,
                                         const DrawSet& draws)
    : impl_(new Impl(options, sample, draws)) {}

LikelihoodEvaluator::~LikelihoodEvaluator() {
  delete impl_;
}

long LikelihoodEvaluator::evaluations() const {
  return impl_->evaluations;
}

int LikelihoodEvaluator::threads() const {
  return static_cast<int>(impl_->sims.size());
}

std::span<const double> LikelihoodEvaluator::observation_terms() const {
  if (impl_->evaluations == 0) return {};
  return impl_->terms;
}

double LikelihoodEvaluator::operator()(std::span<const double> b) {
  Impl& I = *impl_;
  const Sample& d = I.data;
  const ModelOptions& o = I.opt;
  ++I.evaluations;
  const int nobs = d.nobs, nvar = d.nvar, m = I.draws.maxgroupsize, numagg = d.numagg;
  const std::size_t sn = static_cast<std::size_t>(nobs);

  // Decoding by the layout of the current settings and step.
  const ParamLayout& layout = o.layout;
  // Clamped onto their admissible ranges by the constraints below.
  double rx = b[0];
  double re =
      layout.rho_e_estimated ? b[layout.rho_e()] : (layout.rho_e_is_rho_x ? b[0] : o.fixed_rho);
  double gm = layout.gamma_estimated ? b[layout.gamma()] : o.fixed_gamma;
  const std::size_t p0 = layout.constant();

  // Indices, column by column (each observation's sum still runs over h in order).
  I.xbind.assign(sn, b[p0]);
  I.xbagg.assign(sn, 0.0);
  for (int h = 1; h <= nvar; ++h) {
    const double c = b[layout.coefficient(h)];
    const double* col = d.x.data() + static_cast<std::size_t>(h - 1) * sn;
    std::vector<double>& target = h <= numagg ? I.xbagg : I.xbind;
    for (std::size_t i = 0; i < sn; ++i) target[i] += col[i] * c;
  }

  double f = 0.0;
  check_constraints(f, rx, re, gm, I.xbind, I.xbagg, m);

  double xbmean = 0.0;
  for (double v : I.xbind) xbmean += v;
  xbmean /= nobs;
  double vx = 0.0;
  for (double v : I.xbind) vx += (v - xbmean) * (v - xbmean);
  vx /= nobs;

  const std::vector<double> W = makew(vx, rx, re, gm, m);
  const std::vector<double> U = chold(W, m);
  const std::size_t sm = static_cast<std::size_t>(m);
  I.L.assign(sm * sm, 0.0);
  for (std::size_t j = 0; j < sm; ++j)
    for (std::size_t i = 0; i < sm; ++i) I.L[j * sm + i] = U[i * sm + j];

  // The probabilities, each observation's term into its slot, by whichever thread claims
  // its chunk.
  if (!I.pool) {
    I.probabilities(*I.sims[0], 0, sn, xbmean, rx, gm);
  } else {
    I.next_chunk.store(0, std::memory_order_relaxed);
    const std::size_t chunks = I.chunk_end.size();
    I.pool->run([&](int worker) {
      OutcomeSimulator& sim = *I.sims[static_cast<std::size_t>(worker)];
      for (;;) {
        const std::size_t c = I.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) break;
        I.probabilities(sim, c == 0 ? 0 : I.chunk_end[c - 1], I.chunk_end[c], xbmean, rx, gm);
      }
    });
  }
  for (std::size_t i = 0; i < sn; ++i) f += I.terms[i];  // in observation order, onto the penalty
  return -f;
}

}  // namespace norv
