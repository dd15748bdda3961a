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

// Observations times points decoded at once by a batch (see evaluate).
constexpr std::size_t kDecodedValues = std::size_t{1} << 18;

// Relative cost of one observation's probability: the region rows times the group size for
// GHK, the group size for the hybrid (both roughly the normal-function calls made).
double relative_cost(const ModelOptions& o, RegionTables& tables, int y, int k, int n) {
  if (n <= 1) return 1.0;
  if (o.simulator_type != SimulatorType::ghk) return static_cast<double>(n);
  if (y < 0 || y > 1 || k < 0 || k > n - 1 || n > kMaxGroupSize) return 1.0;
  return 1.0 + static_cast<double>(tables.get(y, k, n).coef.size() * static_cast<std::size_t>(n));
}

}  // namespace

// One parameter point decoded: the indices, the covariance factor and what the
// observations' probabilities read of the parameters, and the penalty the constraints add.
struct DecodedPoint {
  std::vector<double> xbind, xbagg, L;
  double xbmean = 0.0, rx = 0.0, gm = 0.0;
  double penalty = 0.0;  // f before the observations' terms
};

struct LikelihoodEvaluator::Impl {
  Impl(const ModelOptions& o, const Sample& s, const DrawSet& d);
  void plan();
  void decode(std::span<const double> b, DecodedPoint& p) const;
  void probabilities(OutcomeSimulator& sim, const DecodedPoint& p, std::size_t from, std::size_t to,
                     double* terms) const;
  void evaluate(std::size_t first, std::size_t npoints);
  double* terms_of(std::size_t k) { return terms.data() + k * static_cast<std::size_t>(data.nobs); }

  ModelOptions opt;
  Sample data;
  DrawSet draws;
  // Made once and read by every thread: the draws by coordinate and the region tables of
  // the sample's outcomes.
  DrawsByCoord coords;
  RegionTables tables;
  std::vector<std::unique_ptr<OutcomeSimulator>> sims;  // one per thread
  std::unique_ptr<WorkerPool> pool;
  // The observations dearest first, cut into chunks that the threads claim in turn, every
  // point's chunk c before any point's chunk c + 1.
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> chunk_end;
  std::atomic<std::size_t> next_unit{0};
  std::vector<DecodedPoint> points;  // of the current evaluation or batch
  std::vector<double> terms;         // nobs per point
  std::size_t last_points = 0;       // points of the last evaluation or batch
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
}

// Decoding by the layout of the current settings and step, the indices, the constraints'
// penalty and the covariance factor.
void LikelihoodEvaluator::Impl::decode(std::span<const double> b, DecodedPoint& p) const {
  const Sample& d = data;
  const ModelOptions& o = opt;
  const int nobs = d.nobs, nvar = d.nvar, m = draws.maxgroupsize, numagg = d.numagg;
  const std::size_t sn = static_cast<std::size_t>(nobs);
  const ParamLayout& layout = o.layout;
  // Clamped onto their admissible ranges by the constraints below.
  ConstrainedPoint clamped;
  clamped.rx = b[layout.rho_x()];
  clamped.re = layout.rho_e_estimated ? b[layout.rho_e()]
                                      : (layout.rho_e_is_rho_x ? b[layout.rho_x()] : o.fixed_rho);
  clamped.g = layout.gamma_estimated ? b[layout.gamma()] : o.fixed_gamma;
  const std::size_t p0 = layout.constant();

  // Indices, column by column (each observation's sum still runs over h in order).
  p.xbind.assign(sn, b[p0]);
  p.xbagg.assign(sn, 0.0);
  for (int h = 1; h <= nvar; ++h) {
    const double c = b[layout.coefficient(h)];
    const double* col = d.x.data() + static_cast<std::size_t>(h - 1) * sn;
    std::vector<double>& target = h <= numagg ? p.xbagg : p.xbind;
    for (std::size_t i = 0; i < sn; ++i) target[i] += col[i] * c;
  }

  check_constraints(clamped, p.xbind, p.xbagg, m);
  p.penalty = clamped.f;
  p.rx = clamped.rx;
  p.gm = clamped.g;

  double xbmean = 0.0;
  for (double v : p.xbind) xbmean += v;
  xbmean /= nobs;
  p.xbmean = xbmean;
  double vx = 0.0;
  for (double v : p.xbind) vx += (v - xbmean) * (v - xbmean);
  vx /= nobs;

  const std::vector<double> W = makew(vx, clamped.rx, clamped.re, clamped.g, m);
  const std::vector<double> U = chold(W, m);
  const std::size_t sm = static_cast<std::size_t>(m);
  p.L.assign(sm * sm, 0.0);
  for (std::size_t j = 0; j < sm; ++j)
    for (std::size_t i = 0; i < sm; ++i) p.L[j * sm + i] = U[i * sm + j];
}

// The terms of the observations order[from .. to - 1] at point p, each into its slot.
void LikelihoodEvaluator::Impl::probabilities(OutcomeSimulator& sim, const DecodedPoint& p,
                                              std::size_t from, std::size_t to,
                                              double* terms) const {
  const Sample& d = data;
  const bool use_ghk = opt.simulator_type == SimulatorType::ghk;
  const PointFactors x{p.xbmean, p.rx, p.gm, p.L, draws.maxgroupsize};
  for (std::size_t v = from; v < to; ++v) {
    const std::size_t i = order[v];
    auto prob = [&](int y) {
      const ObservedOutcome o{y, d.ygint[i], d.nfriends[i] + 1, p.xbind[i], p.xbagg[i]};
      return use_ghk ? sim.ghk(o, x) : sim.hybrid(o, x, opt.rule);
    };
    double pr = prob(d.yint[i]);
    if (opt.correct_underreporting) {
      // A group's rate above 1 means no underreporting there; the log keeps the raw rates.
      const double r = std::min(d.reporting_rate[i], 1.0);
      pr = ((r - 1.0) * d.y[i] + 1.0) * pr;
      if (r != 1.0) pr = pr + (1.0 - r) * prob(d.yint[i] + 1);
      pr = pr > 1e-50 ? pr : 1e-50;
    }
    terms[i] = std::log(pr);
  }
}

// The terms of points[0 .. npoints - 1] into terms_of(first + k), by whichever thread
// claims each (point, chunk).
void LikelihoodEvaluator::Impl::evaluate(std::size_t first, std::size_t npoints) {
  const std::size_t sn = static_cast<std::size_t>(std::max(data.nobs, 0));
  if (!pool) {
    for (std::size_t k = 0; k < npoints; ++k)
      probabilities(*sims[0], points[k], 0, sn, terms_of(first + k));
    return;
  }
  next_unit.store(0, std::memory_order_relaxed);
  const std::size_t chunks = chunk_end.size();
  const std::size_t units = chunks * npoints;
  pool->run([&](int worker) {
    OutcomeSimulator& sim = *sims[static_cast<std::size_t>(worker)];
    for (;;) {
      const std::size_t u = next_unit.fetch_add(1, std::memory_order_relaxed);
      if (u >= units) break;
      const std::size_t c = u / npoints, k = u % npoints;
      probabilities(sim, points[k], c == 0 ? 0 : chunk_end[c - 1], chunk_end[c],
                    terms_of(first + k));
    }
  });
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
  if (impl_->last_points == 0) return {};
  return observation_terms(impl_->last_points - 1);
}

std::span<const double> LikelihoodEvaluator::observation_terms(std::size_t k) const {
  if (k >= impl_->last_points) return {};
  const std::size_t sn = static_cast<std::size_t>(impl_->data.nobs);
  return {impl_->terms.data() + k * sn, sn};
}

double LikelihoodEvaluator::operator()(std::span<const double> b) {
  double f = 0.0;
  evaluate(std::span<const std::span<const double>>(&b, 1), std::span<double>(&f, 1));
  return f;
}

void LikelihoodEvaluator::evaluate(std::span<const std::span<const double>> points,
                                   std::span<double> values) {
  Impl& I = *impl_;
  const std::size_t np = points.size();
  const std::size_t sn = static_cast<std::size_t>(std::max(I.data.nobs, 0));
  I.terms.resize(np * sn);
  I.last_points = np;
  // The points decoded a few at a time on a large sample, whose every point keeps the
  // threads busy by itself: the decoded indices take two values per observation and point.
  const std::size_t per_pass =
      std::max<std::size_t>(1, kDecodedValues / std::max<std::size_t>(sn, 1));
  for (std::size_t first = 0; first < np; first += per_pass) {
    const std::size_t n = std::min(per_pass, np - first);
    if (I.points.size() < n) I.points.resize(n);
    for (std::size_t k = 0; k < n; ++k) I.decode(points[first + k], I.points[k]);
    I.evaluate(first, n);
    for (std::size_t k = 0; k < n; ++k) {
      double f = I.points[k].penalty;
      const double* t = I.terms_of(first + k);
      for (std::size_t i = 0; i < sn; ++i) f += t[i];  // in observation order, onto the penalty
      values[first + k] = -f;
    }
  }
  I.evaluations += static_cast<long>(np);
}

void LikelihoodEvaluator::evaluate(std::span<const std::vector<double>> points,
                                   std::span<double> values) {
  std::vector<std::span<const double>> views(points.begin(), points.end());
  evaluate(std::span<const std::span<const double>>(views), values);
}

}  // namespace norv
