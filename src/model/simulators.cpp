#include "model/simulators.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "model/regions.h"
#include "numerics/combinatorics.h"
#include "numerics/lanes.h"
#include "numerics/normal.h"

namespace norv {

namespace {

constexpr double kFloor = 1e-50;

double floored(double p) {
  return p > kFloor ? p : kFloor;
}

// Four draws processed together (the kernels' lane width); the operations are exact, so
// the weights do not depend on how the compiler maps the lanes.
using namespace lanes;

constexpr double kShift52 = 0x1p52;
constexpr double kRound = 0x1.8p52;  // x + kRound - kRound rounds |x| < 2^51 to an integer

// Bit 4e set for e = from..to.
std::uint64_t nibble_range(int from, int to) {
  std::uint64_t m = 0;
  for (int e = std::max(from, 0); e <= to; ++e) m |= std::uint64_t{1} << (4 * e);
  return m;
}

// The integer thresholds T (floor of x) of a draw are counted in 4-bit fields: field e
// holds f(e) = #{T <= e - 2}, e = 0..15, where T >= n and NaN count as n (a NaN threshold
// is below no count). e members choosing 1 is an equilibrium when f(e) = e (exactly e
// thresholds at most e - 2) and f(e + 1) = e (none equal to e - 1). No field exceeds
// n <= 11, so none carries.

// x < top ? x : top, lane by lane (NaN gives top).
inline v4d min_or_top(v4d x, v4d top) {
#if defined(__AVX__)
  return _mm256_min_pd(x, top);
#else
  return blend(x < top, x, top);
#endif
}
// c > bottom ? c : bottom, lane by lane.
inline v4d max_or_bottom(v4d c, v4d bottom) {
#if defined(__AVX__)
  return _mm256_max_pd(c, bottom);
#else
  return blend(c > bottom, c, bottom);
#endif
}
// floor(c) for |c| < 2^51.
inline v4d floor_small(v4d c) {
#if defined(__AVX__)
  return _mm256_round_pd(c, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
#else
  const v4d r = (c + splat(kRound)) - splat(kRound);  // c rounded to the nearest integer
  return r - blend(r > c, splat(1.0), splat(0.0));
#endif
}

// The counts of four draws with one more member whose thresholds are x; top is n.
inline v4u count_threshold(v4u counts, v4d x, v4d top) {
  const v4d c = max_or_bottom(min_or_top(x, top), splat(-2.0));  // NaN and x >= n become n
  const v4d t = floor_small(c);                                  // in -2..n
  // t + 2 + 2^52 is exact: its low bits are t + 2, the first count the member is in.
  const v4u first =
      reinterpret_cast<v4u>(t + splat(kShift52 + 2.0)) - splatu(0x4330000000000000ULL);
  return counts + (splatu(0x1111111111111111ULL) << (first << 2));
}

// Bit 4e + 3 is set when e members choosing 1 is an equilibrium of the draw, for e = 0..n;
// the other bits are meaningless.
inline v4u equilibrium_bits(v4u f) {
  // Field e of the pattern holds e, e = 0..12: field e of d is zero when f(e) = e and
  // f(e + 1) = e.
  constexpr std::uint64_t pattern = 0xcba9876543210ULL;
  const v4u d = (f ^ splatu(pattern)) | ((f >> 4) ^ splatu(pattern));
  // The top bit of each field of nonzero is set when the field of d is not zero (the low
  // three bits plus 7 reach it, and carry no further).
  constexpr std::uint64_t low3 = 0x7777777777777777ULL;
  const v4u nonzero = ((d & splatu(low3)) + splatu(low3)) | d;
  return ~nonzero;
}

// Equilibrium counts e = from..to as the bits 4e + 3 of equilibrium_bits.
std::uint64_t count_bits(int from, int to) {
  return nibble_range(from, to) << 3;
}

// Number of set fields (each 0 or 1, at most 12).
inline v4u count_fields(v4u bits) {
  v4u c = bits;
  c += c >> 4;
  c += c >> 8;
  c += c >> 16;
  c += c >> 32;
  return c & splatu(0xf);
}

// Weight of a draw under R by its number of equilibria: 1 / count, and 0 for none (a draw
// without an equilibrium weighs nothing rather than dividing by zero). The quotients are
// the correctly rounded ones a division gives, without the division's latency.
constexpr double kInverseCount[13] = {0.0,      1.0,      1.0 / 2, 1.0 / 3, 1.0 / 4,
                                      1.0 / 5,  1.0 / 6,  1.0 / 7, 1.0 / 8, 1.0 / 9,
                                      1.0 / 10, 1.0 / 11, 1.0 / 12};
static_assert(std::size(kInverseCount) >= kMaxGroupSize + 2);

// How a draw's selection weight follows from its equilibrium counts.
enum class Weighing {
  reject,  // 0 when one of the counts in range is an equilibrium, else 1 (L, H)
  random,  // 1 / the number of equilibria, 0 for none (R)
  unique,  // 0 when there are several equilibria, else 1 (lower bound)
};

struct WeightRule {
  Weighing how = Weighing::reject;
  std::uint64_t range = 0;  // counts in bits 4e + 3, as equilibrium_bits gives them
};

// The rule's weights of four draws from their counts.
template <Weighing How>
inline v4d draw_weights(v4u counts, std::uint64_t range) {
  const v4u eq = equilibrium_bits(counts) & splatu(range);
  if constexpr (How == Weighing::reject) {
    return blend(eq == 0, splat(1.0), splat(0.0));
  } else if constexpr (How == Weighing::unique) {
    return blend((eq & (eq - 1)) == 0, splat(1.0), splat(0.0));  // at most one bit set
  } else {
    const v4u count = count_fields(eq >> 3);
    v4d w;
    for (int l = 0; l < 4; ++l) w[l] = kInverseCount[count[l]];
    return w;
  }
}

// The weighing of rule for an observed outcome with K members choosing 1 in a group of n;
// false when every draw weighs 1.
bool weight_rule(Selection rule, int n, int K, WeightRule& w) {
  switch (rule) {
    case Selection::low:
      if (K < 2) return false;  // K - 1 members can never be one beside K
      w = {Weighing::reject, count_bits(0, K - 2)};
      return true;
    case Selection::high:
      w = {Weighing::reject, count_bits(K + 1, n)};
      return true;
    case Selection::random:
      w = {Weighing::random, count_bits(0, n)};
      return true;
    case Selection::lower_bound:
      w = {Weighing::unique, count_bits(0, n)};
      return true;
    case Selection::upper_bound:
      return false;
  }
  return false;
}

template <Weighing How>
void weights_of(const double* X, int n, int S, std::uint64_t range, double* sel) {
  const std::size_t sS = static_cast<std::size_t>(S);
  const v4d top = splat(static_cast<double>(n));
  double pad[4];
  for (std::size_t s = 0; s < sS; s += 4) {
    const bool full = s + 4 <= sS;
    v4u counts = splatu(0);
    for (int j = 0; j < n; ++j) {
      const double* xj = X + static_cast<std::size_t>(j) * sS + s;
      if (!full) {
        for (std::size_t l = 0; l < 4; ++l) pad[l] = s + l < sS ? xj[l] : 0.0;
        xj = pad;
      }
      counts = count_threshold(counts, load(xj), top);
    }
    const v4d w = draw_weights<How>(counts, range);
    if (full) {
      store(sel + s, w);
    } else {
      for (std::size_t l = 0; s + l < sS; ++l) sel[s + l] = w[l];
    }
  }
}

}  // namespace

void selection_weights(const double* X, int n, int S, int K, Selection rule, double* sel) {
  WeightRule w;
  if (n < 1 || !weight_rule(rule, n, K, w)) {
    std::fill(sel, sel + S, 1.0);
    return;
  }
  switch (w.how) {
    case Weighing::reject:
      weights_of<Weighing::reject>(X, n, S, w.range, sel);
      break;
    case Weighing::random:
      weights_of<Weighing::random>(X, n, S, w.range, sel);
      break;
    case Weighing::unique:
      weights_of<Weighing::unique>(X, n, S, w.range, sel);
      break;
  }
}

RegionTable make_region_table(int y, int k, int n) {
  RegionTable t;
  t.n = n;
  const int rows = maxregions(n);
  const std::vector<std::int32_t> tab = eqregion(y, k, n);
  for (int r = 0; r < rows; ++r) {
    const std::int32_t c = tab[static_cast<std::size_t>(r)];
    if (c == 0) continue;  // blank rows contribute nothing
    t.coef.push_back(static_cast<double>(c));
    for (int j = 0; j < n; ++j)
      t.lower.push_back(static_cast<double>(tab[static_cast<std::size_t>(1 + j) * rows + r]));
    for (int j = 0; j < n; ++j)
      t.upper.push_back(static_cast<double>(tab[static_cast<std::size_t>(1 + n + j) * rows + r]));
  }
  t.boxes = box_sequence(t.lower, t.upper, n);
  return t;
}

RegionTables::RegionTables() = default;
RegionTables::~RegionTables() = default;

const RegionTable& RegionTables::get(int y, int k, int n) {
  auto& t = tables_[slot(y, k, n)];
  if (!t) t = std::make_unique<RegionTable>(make_region_table(y, k, n));
  return *t;
}

const RegionTable* RegionTables::find(int y, int k, int n) const {
  return tables_[slot(y, k, n)].get();
}

double single_member_probability(int y, double xbind, double xbagg) {
  if (y > 1) return 0.0;
  const double p1 = cdfn0d(xbind + xbagg);
  return floored(y == 1 ? p1 : 1.0 - p1);
}

OutcomeSimulator::OutcomeSimulator() = default;
OutcomeSimulator::~OutcomeSimulator() = default;

void OutcomeSimulator::set_draws(std::span<const double> u, int m, int nsim) {
  if (draws_ == &own_draws_ && own_draws_.same_as(u, m, nsim)) return;
  own_draws_ = DrawsByCoord(u, m, nsim);
  draws_ = &own_draws_;
  size_work(m, nsim);
}

void OutcomeSimulator::share(const DrawsByCoord& draws, const RegionTables& tables) {
  draws_ = &draws;
  shared_tables_ = &tables;
  size_work(draws.m(), draws.nsim());
}

void OutcomeSimulator::size_work(int m, int nsim) {
  const std::size_t S = static_cast<std::size_t>(std::max(nsim, 1));
  const std::size_t M = static_cast<std::size_t>(std::max(m, 1));
  box_work_.size_for(m, nsim);
  prob_.assign(static_cast<std::size_t>(maxregions(std::min(m, kMaxGroupSize))), 0.0);
  v_.assign(M, 0.0);
  F_.assign(M * M, 0.0);
  // The hybrid's arrays in whole lanes, and the draws copied into them (the lanes beyond
  // the draws hold 0.5).
  const std::size_t P = (S + 3) / 4 * 4;
  lane_draws_ = P;
  u_lanes_.assign(M * P, 0.5);
  for (int j = 1; j <= std::min(m, draws_->m()); ++j) {
    const std::span<const double> uj = draws_->coord(j);
    std::copy(uj.begin(), uj.end(), u_lanes_.begin() + static_cast<std::ptrdiff_t>((j - 1) * P));
  }
  p_.assign(P, 0.0);
  arg_.assign(P, 0.0);
  phi_.assign(P, 0.0);
  targ_.assign(P, 0.0);
  eta_.assign(M * P, 0.0);
  mu_.assign(M * P, 0.0);
  counts_.assign(P, 0);
}

const RegionTable& OutcomeSimulator::table(int y, int k, int n) {
  if (shared_tables_ != nullptr)
    if (const RegionTable* t = shared_tables_->find(y, k, n)) return *t;
  return own_tables_.get(y, k, n);
}

void OutcomeSimulator::prepare(const ObservedOutcome& o, const PointFactors& x) {
  const int n = o.n;
  const double scale = static_cast<double>(n - 1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      F_[static_cast<std::size_t>(j) * n + i] =
          scale * x.L[static_cast<std::size_t>(j) * x.ldl + static_cast<std::size_t>(i)];
  const double factor = static_cast<double>(1 - n) / x.g;
  const double friend_mean = (1.0 - x.rx) * x.xbmean + x.rx * o.xbind + o.xbagg;
  for (int j = 0; j < n; ++j) v_[static_cast<std::size_t>(j)] = friend_mean * factor;
  v_[0] = (o.xbind + o.xbagg) * factor;
}

namespace {

// The outcomes neither simulator computes: own choice 2 (probability 0), a group of one
// member (no peer term), and outcomes outside the tables (the floor). True when p is set.
bool special_outcome(const ObservedOutcome& o, int draws_m, double& p) {
  if (o.y > 1) {
    p = 0.0;
  } else if (o.n == 1) {
    p = single_member_probability(o.y, o.xbind, o.xbagg);
  } else if (o.n < 1 || o.n > kMaxGroupSize || o.n > draws_m || o.k < 0 || o.k > o.n - 1 ||
             o.y < 0) {
    p = kFloor;
  } else {
    return false;
  }
  return true;
}

}  // namespace

double OutcomeSimulator::ghk(const ObservedOutcome& o, const PointFactors& x) {
  double special = 0.0;
  if (special_outcome(o, draws_->m(), special)) return special;
  prepare(o, x);
  const int n = o.n;
  const RegionTable& tab = table(o.y, o.k, n);
  const std::size_t sn = static_cast<std::size_t>(n);
  // Every row's GHK probability (the rows sharing leading bounds share those steps), then
  // the signed sum in row order.
  const std::span<double> prob(prob_.data(), tab.coef.size());
  ghk_boxes({std::span<const double>(v_.data(), sn), F_, n}, tab.boxes, *draws_, box_work_, prob);
  double total = 0.0;
  for (std::size_t r = 0; r < tab.coef.size(); ++r) total += tab.coef[r] * prob[r];
  return floored(nchoosek0(n - 1, o.k) * total);
}

namespace {

// One observation's pass of the hybrid over the draws. Every array is P long (the draws
// rounded up to whole lanes of 4) per coordinate; the normal functions see the S draws
// only, and the lanes beyond them (finite numbers, never read into a result) spare the
// loops a partial lane.
struct HybridPass {
  int n = 0, S = 0;
  std::size_t P = 0;
  const double* F = nullptr;  // n x n, column by column
  const double* v = nullptr;  // the thresholds' means
  const double* u = nullptr;  // the uniform draws of coordinate j at u + (j - 1) P
  // Member j's choice (1: the threshold is bounded above, else below) and its finite bound.
  std::array<int, kMaxGroupSize> chooses{};
  std::array<double, kMaxGroupSize> bound{};
  double* p = nullptr;              // the running product of the interval probabilities
  double* arg = nullptr;            // Phi's arguments
  double* phi = nullptr;            // Phi of the finite end of the current coordinate
  double* targ = nullptr;           // Phi^-1's arguments
  double* eta = nullptr;            // n x P: the truncated draws
  double* mu = nullptr;             // n x P: the conditional means (row 1 stays zero)
  std::uint64_t* counts = nullptr;  // the thresholds' counts (count_threshold)
  std::uint64_t range = 0;          // the weighing's counts

  double f(int i, int j) const {
    return F[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n) +
             static_cast<std::size_t>(i - 1)];
  }
  double* row(double* a, int j) const { return a + static_cast<std::size_t>(j - 1) * P; }
  const double* row(const double* a, int j) const {
    return a + static_cast<std::size_t>(j - 1) * P;
  }
};

// Q lanes of draws from r: coordinate j's conditional mean (the sum over l < j of
// F(j, l) eta_l, in that order from 0) and its Phi argument; with selection, member j - 1's
// threshold v + (mu + F(j - 1, j - 1) eta), whose draw is known now, into the counts.
template <int Q, bool Select>
inline void mean_lanes(const HybridPass& h, int j, std::size_t r) {
  v4d acc[Q];
  for (int q = 0; q < Q; ++q) acc[q] = splat(0.0);
  for (int l = 1; l < j; ++l) {
    const v4d c = splat(h.f(j, l));
    const double* e = h.row(h.eta, l) + r;
    for (int q = 0; q < Q; ++q) acc[q] += c * load(e + 4 * q);
  }
  const v4d am = splat(h.bound[static_cast<std::size_t>(j - 1)] - h.v[j - 1]);
  const v4d ljj = splat(h.f(j, j));
  for (int q = 0; q < Q; ++q) {
    store(h.arg + r + 4 * q, (am - acc[q]) / ljj);
    if constexpr (Select) store(h.row(h.mu, j) + r + 4 * q, acc[q]);
  }
  if constexpr (Select) {
    const int i = j - 1;
    const v4d vi = splat(h.v[i - 1]);
    const v4d fii = splat(h.f(i, i));
    const v4d top = splat(static_cast<double>(h.n));
    for (int q = 0; q < Q; ++q) {
      const std::size_t s = r + 4 * static_cast<std::size_t>(q);
      const v4d x = vi + (load(h.row(h.mu, i) + s) + fii * load(h.row(h.eta, i) + s));
      const v4u before = i == 1 ? splatu(0) : load(h.counts + s);
      store(h.counts + s, count_threshold(before, x, top));
    }
  }
}

template <bool Select>
void means(const HybridPass& pass, int j) {
  // A copy of its own, which the stores into the arrays cannot be taken to change: the
  // loop keeps its scalars in registers.
  const HybridPass h = pass;
  std::size_t r = 0;
  for (; r + 16 <= h.P; r += 16) mean_lanes<4, Select>(h, j, r);
  for (; r < h.P; r += 4) mean_lanes<1, Select>(h, j, r);
}

// Coordinate j's interval once its finite end is in h.phi (above for a member choosing 1,
// below otherwise; the other end is open: 0 or 1): the running product
// p = (hi - lo) p, from p1 for the first coordinate after the first, and, with Draw, the
// arguments hi - u (hi - lo) of its truncated draw. Returns the sum of the products in
// draw order when Sum.
template <bool Above, bool Draw, bool Sum>
double interval(const HybridPass& pass, int j, double p1) {
  const HybridPass h = pass;
  const double* uj = h.row(h.u, j);
  const std::size_t sS = static_cast<std::size_t>(h.S);
  double total = 0.0;
  for (std::size_t r = 0; r < h.P; r += 4) {
    const v4d e = load(h.phi + r);
    const v4d hi = Above ? e : splat(1.0);
    const v4d lo = Above ? splat(0.0) : e;
    const v4d d = hi - lo;
    const v4d pn = d * (j == 2 ? splat(p1) : load(h.p + r));
    store(h.p + r, pn);
    if constexpr (Draw) store(h.targ + r, hi - load(uj + r) * d);
    if constexpr (Sum)
      for (std::size_t l = 0; l < 4 && r + l < sS; ++l) total += pn[l];
  }
  return total;
}

// The last member's threshold into the counts, then the sum over the draws of the
// products weighted by the rule, in draw order.
template <Weighing How>
double weighted_sum(const HybridPass& pass) {
  const HybridPass h = pass;
  const int n = h.n;
  const std::size_t sS = static_cast<std::size_t>(h.S);
  const v4d vn = splat(h.v[n - 1]);
  const v4d fnn = splat(h.f(n, n));
  const v4d top = splat(static_cast<double>(n));
  const double* mun = h.row(h.mu, n);
  const double* etan = h.row(h.eta, n);
  double total = 0.0;
  for (std::size_t r = 0; r < h.P; r += 4) {
    const v4d x = vn + (load(mun + r) + fnn * load(etan + r));
    const v4u counts = count_threshold(load(h.counts + r), x, top);
    const v4d pw = load(h.p + r) * draw_weights<How>(counts, h.range);
    for (std::size_t l = 0; l < 4 && r + l < sS; ++l) total += pw[l];
  }
  return total;
}

// The sum over the draws of the GHK products of the observed outcome's box, each weighted
// by the rule when Select. The steps and the order of every operation are those of
// ghk_recursion (with the hybrid's draw rule, hi - u (hi - lo)) followed by the thresholds
// v + (mu + F(j, j) eta) and the weighted sum in draw order.
template <bool Select, Weighing How>
double hybrid_pass(const HybridPass& h) {
  const int n = h.n;
  const std::size_t S = static_cast<std::size_t>(h.S);
  auto normal_span = [&](double* a) { return std::span<double>(a, S); };
  auto draw = [&](int j) { cdfinvn1d(normal_span(h.targ), normal_span(h.row(h.eta, j))); };
  // The first coordinate: the same interval for every draw.
  const double end1 = cdfn0d((h.bound[0] - h.v[0]) / h.f(1, 1));
  const double lo1 = h.chooses[0] >= 1 ? 0.0 : end1;
  const double hi1 = h.chooses[0] >= 1 ? end1 : 1.0;
  const double p1 = hi1 - lo1;
  for (std::size_t r = 0; r < h.P; r += 4)
    store(h.targ + r, splat(hi1) - load(h.u + r) * splat(p1));
  draw(1);
  double total = 0.0;
  for (int j = 2; j <= n; ++j) {
    means<Select>(h, j);
    cdfn1d(normal_span(h.arg), normal_span(h.phi));
    const bool above = h.chooses[static_cast<std::size_t>(j - 1)] >= 1;
    if (j < n || Select) {
      if (above) {
        interval<true, true, false>(h, j, p1);
      } else {
        interval<false, true, false>(h, j, p1);
      }
      draw(j);
    } else {
      total =
          above ? interval<true, false, true>(h, j, p1) : interval<false, false, true>(h, j, p1);
    }
  }
  if constexpr (Select) total = weighted_sum<How>(h);
  return total;
}

}  // namespace

double OutcomeSimulator::hybrid(const ObservedOutcome& o, const PointFactors& x, Selection rule) {
  double special = 0.0;
  if (special_outcome(o, draws_->m(), special)) return special;
  prepare(o, x);
  const int n = o.n, k = o.k, y = o.y;
  const int S = draws_->nsim();

  HybridPass h;
  h.n = n;
  h.S = S;
  h.P = lane_draws_;
  h.F = F_.data();
  h.v = v_.data();
  h.u = u_lanes_.data();
  h.p = p_.data();
  h.arg = arg_.data();
  h.phi = phi_.data();
  h.targ = targ_.data();
  h.eta = eta_.data();
  h.mu = mu_.data();
  h.counts = counts_.data();
  // The observed outcome's box: a member choosing 1 needs a threshold below the number of
  // others choosing 1, a member choosing 0 one above it; the other side is open.
  const int K = y + k;
  for (int j = 1; j <= n; ++j) {
    const int t = j == 1 ? y : (j <= n - k ? 0 : 1);
    h.chooses[static_cast<std::size_t>(j - 1)] = t;
    h.bound[static_cast<std::size_t>(j - 1)] = K - t;
  }
  WeightRule w;
  double total = 0.0;
  if (!weight_rule(rule, n, K, w)) {
    total = hybrid_pass<false, Weighing::reject>(h);
  } else {
    h.range = w.range;
    switch (w.how) {
      case Weighing::reject:
        total = hybrid_pass<true, Weighing::reject>(h);
        break;
      case Weighing::random:
        total = hybrid_pass<true, Weighing::random>(h);
        break;
      case Weighing::unique:
        total = hybrid_pass<true, Weighing::unique>(h);
        break;
    }
  }
  return floored(nchoosek0(n - 1, k) * (total / S));
}

}  // namespace norv
