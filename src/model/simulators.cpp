#include "model/simulators.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// The equilibrium counts of four draws as a bit set: bit 4e is set when e members choosing
// 1 is an equilibrium, e = 0..n. cols[j] points at the four thresholds of member j.
//
// With T the integer thresholds (floor of x) and f(e) = #{T <= e - 2}, e is an
// equilibrium when f(e) = e (exactly e thresholds at most e - 2) and f(e + 1) = e (none
// equal to e - 1). Each draw keeps a histogram of T in 4-bit fields, field b counting the
// members with T = b - 2 (field 0 also those below), b = 0..n + 1, and field n + 2 those at
// T >= n and NaN (which is below no count). The running sum of the fields is then f(0),
// f(1), ..., f(n + 1), at most n <= 11 in every field, so no field carries.
inline v4u equilibrium_set(const double* const* cols, int n) {
  const v4d top = splat(static_cast<double>(n));
  const v4d bottom = splat(-2.0);
  v4u hist = splatu(0);
  for (int j = 0; j < n; ++j) {
    const v4d x = load(cols[j]);
    v4d c = blend(x < top, x, top);  // NaN and x >= n become n
    c = blend(c > bottom, c, bottom);
    const v4d r = (c + splat(kRound)) - splat(kRound);
    const v4d t = r - blend(r > c, splat(1.0), splat(0.0));  // floor(c), in -2..n
    const v4u field =
        reinterpret_cast<v4u>((t + splat(2.0)) + splat(kShift52)) - splatu(0x4330000000000000ULL);
    hist += splatu(1) << (field << 2);
  }
  v4u f = hist;
  f += f << 4;
  f += f << 8;
  f += f << 16;
  f += f << 32;
  // Field e of the pattern holds e, e = 0..12.
  constexpr std::uint64_t pattern = 0xcba9876543210ULL;
  const v4u d = (f ^ splatu(pattern)) | ((f >> 4) ^ splatu(pattern));
  const v4u nonzero = d | (d >> 1) | (d >> 2) | (d >> 3);
  return ~nonzero & splatu(nibble_range(0, n));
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

}  // namespace

Selection selection_rule(char equilibrium_type, int istep) {
  switch (equilibrium_type) {
    case 'L':
      return Selection::low;
    case 'H':
      return Selection::high;
    case 'R':
      return Selection::random;
    default:
      if (istep == 1 || (equilibrium_type == 'P' && istep % 2 != 0)) return Selection::lower_bound;
      return Selection::upper_bound;
  }
}

void selection_weights(const double* X, int n, int S, int K, Selection rule, double* sel) {
  if (rule == Selection::upper_bound || n < 1) {
    std::fill(sel, sel + S, 1.0);
    return;
  }
  // Equilibrium counts that reject the draw (L, H) or that are counted (R, lower bound).
  std::uint64_t range = 0;
  if (rule == Selection::low) {
    range = nibble_range(0, K - 2);  // K - 1 members can never be one beside K
  } else if (rule == Selection::high) {
    range = nibble_range(K + 1, n);
  } else {
    range = nibble_range(0, n);
  }
  const v4u vrange = splatu(range);
  const std::size_t sS = static_cast<std::size_t>(S);
  const double* cols[11];
  double pad[11 * 4];
  for (std::size_t s = 0; s < sS; s += 4) {
    const bool full = s + 4 <= sS;
    for (int j = 0; j < n; ++j) {
      const double* xj = X + static_cast<std::size_t>(j) * sS + s;
      if (full) {
        cols[j] = xj;
      } else {
        double* p = pad + 4 * j;
        for (std::size_t l = 0; l < 4; ++l) p[l] = s + l < sS ? xj[l] : 0.0;
        cols[j] = p;
      }
    }
    const v4u eq = equilibrium_set(cols, n) & vrange;
    v4d w = splat(0.0);
    if (rule == Selection::low || rule == Selection::high) {
      w = blend(eq == 0, splat(1.0), splat(0.0));
    } else {
      const v4u count = count_fields(eq);
      if (rule == Selection::random) {
        for (int l = 0; l < 4; ++l) w[l] = kInverseCount[count[l]];
      } else {
        w = blend(count > 1, splat(0.0), splat(1.0));
      }
    }
    if (full) {
      store(sel + s, w);
    } else {
      for (std::size_t l = 0; s + l < sS; ++l) sel[s + l] = w[l];
    }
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
  work_.size_for(m, nsim);
  box_work_.size_for(m, nsim);
  prob_.assign(static_cast<std::size_t>(maxregions(std::min(m, 11))), 0.0);
  sel_.assign(S, 0.0);
  t_.assign(S, 0.0);
  X_.assign(M * S, 0.0);
  mu_.assign(M * S, 0.0);
  v_.assign(M, 0.0);
  F_.assign(M * M, 0.0);
}

const RegionTable& OutcomeSimulator::table(int y, int k, int n) {
  if (shared_tables_ != nullptr)
    if (const RegionTable* t = shared_tables_->find(y, k, n)) return *t;
  return own_tables_.get(y, k, n);
}

void OutcomeSimulator::prepare(int n, double xbind, double xbagg, double xbmean, double rx,
                               double g, std::span<const double> L, int ldl) {
  const double scale = static_cast<double>(n - 1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      F_[static_cast<std::size_t>(j) * n + i] =
          scale * L[static_cast<std::size_t>(j) * ldl + static_cast<std::size_t>(i)];
  const double factor = static_cast<double>(1 - n) / g;
  const double friend_mean = (1.0 - rx) * xbmean + rx * xbind + xbagg;
  for (int j = 0; j < n; ++j) v_[static_cast<std::size_t>(j)] = friend_mean * factor;
  v_[0] = (xbind + xbagg) * factor;
}

double OutcomeSimulator::ghk(int y, int k, double xbind, double xbagg, double xbmean, double rx,
                             double g, int n, std::span<const double> L, int ldl) {
  if (y > 1) return 0.0;
  if (n == 1) return single_member_probability(y, xbind, xbagg);
  if (n < 1 || n > 11 || n > draws_->m() || k < 0 || k > n - 1 || y < 0) return kFloor;
  prepare(n, xbind, xbagg, xbmean, rx, g, L, ldl);
  const RegionTable& tab = table(y, k, n);
  const std::size_t sn = static_cast<std::size_t>(n);
  const std::span<const double> v(v_.data(), sn);
  // Every row's GHK probability (the rows sharing leading bounds share those steps), then
  // the signed sum in row order.
  const std::span<double> prob(prob_.data(), tab.coef.size());
  ghk_boxes(v, F_, n, tab.boxes, *draws_, box_work_, prob);
  double total = 0.0;
  for (std::size_t r = 0; r < tab.coef.size(); ++r) total += tab.coef[r] * prob[r];
  return floored(nchoosek0(n - 1, k) * total);
}

double OutcomeSimulator::hybrid(int y, int k, double xbind, double xbagg, double xbmean, double rx,
                                double g, int n, std::span<const double> L, int ldl,
                                Selection rule) {
  if (y > 1) return 0.0;
  if (n == 1) return single_member_probability(y, xbind, xbagg);
  if (n < 1 || n > 11 || n > draws_->m() || k < 0 || k > n - 1 || y < 0) return kFloor;
  prepare(n, xbind, xbagg, xbmean, rx, g, L, ldl);
  const int S = draws_->nsim();
  const std::size_t sS = static_cast<std::size_t>(S);
  auto F = [&](int i, int j) {
    return F_[static_cast<std::size_t>(j - 1) * n + static_cast<std::size_t>(i - 1)];
  };

  // The observed outcome's box: a member choosing 1 needs a threshold below the number of
  // others choosing 1, a member choosing 0 one above it. The open sides are the unbounded
  // value, so that a box stays open at every gamma (the thresholds scale with 1/gamma).
  const int K = y + k;
  std::array<double, 11> lo{}, hi{};
  for (int j = 1; j <= n; ++j) {
    const int t = j == 1 ? y : (j <= n - k ? 0 : 1);
    const double c = K - t;
    lo[static_cast<std::size_t>(j - 1)] = t >= 1 ? -kUnbounded : c;
    hi[static_cast<std::size_t>(j - 1)] = t >= 1 ? c : kUnbounded;
  }
  const bool need_selection = rule != Selection::upper_bound && !(rule == Selection::low && K < 2);

  // The GHK part: the probability that the outcome is an equilibrium, draw by draw, with
  // each member's conditional mean kept for the thresholds below.
  const std::size_t sn = static_cast<std::size_t>(n);
  ghk_recursion(std::span<const double>(v_.data(), sn), F_, n,
                std::span<const double>(lo.data(), sn), std::span<const double>(hi.data(), sn),
                *draws_, work_, TruncatedDraw::hi_minus_u, mu_.data());
  const double* w = work_.p.data();

  double total = 0.0;
  if (!need_selection) {
    for (std::size_t s = 0; s < sS; ++s) total += w[s];
  } else {
    // The last member's draw in its interval, then the thresholds of the draws: v + F Z,
    // the sum over l < j being the conditional mean.
    double* Z = work_.eta.data();
    truncated_draws(*draws_, n, work_.lo.data(), work_.hi.data(), TruncatedDraw::hi_minus_u,
                    t_.data(), Z + (sn - 1) * sS);
    for (int j = 1; j <= n; ++j) {
      const double* mu = mu_.data() + static_cast<std::size_t>(j - 1) * sS;
      const double* zj = Z + static_cast<std::size_t>(j - 1) * sS;
      double* xj = X_.data() + static_cast<std::size_t>(j - 1) * sS;
      const double fjj = F(j, j);
      const double vj = v_[static_cast<std::size_t>(j - 1)];
      for (std::size_t s = 0; s < sS; ++s) xj[s] = vj + (mu[s] + fjj * zj[s]);
    }
    selection_weights(X_.data(), n, S, K, rule, sel_.data());
    // The draws are weighted: the probability of being selected is the weighted average.
    for (std::size_t s = 0; s < sS; ++s) total += w[s] * sel_[s];
  }
  return floored(nchoosek0(n - 1, k) * (total / S));
}

}  // namespace norv
