#include "model/simulators.h"

#include <algorithm>

#include "model/regions.h"
#include "numerics/combinatorics.h"
#include "numerics/normal.h"

namespace norv {

namespace {

constexpr double kFloor = 1e-50;

double floored(double p) {
  return p > kFloor ? p : kFloor;
}

// out[s] = number of members whose threshold x is below thr, that is floor(x) <= thr - 1.
void count_below(const double* X, int n, int S, double thr, double* out) {
  std::fill(out, out + S, 0.0);
  for (int j = 0; j < n; ++j) {
    const double* x = X + static_cast<std::size_t>(j) * S;
    for (int s = 0; s < S; ++s) out[s] += static_cast<double>(x[s] < thr);
  }
}

// With f(e) = #{T <= e - 2} (T the integer thresholds), a draw has an equilibrium with e
// members choosing 1 when f(e) = e (exactly e thresholds at most e - 2) and f(e + 1) = e
// (none equal to e - 1). Calls visit(e, flag) for e = from..to, flag[s] = 1 or 0.
template <class Visit>
void for_each_equilibrium_count(const double* X, int n, int S, int from, int to, double* fe,
                                double* fe1, Visit&& visit) {
  if (from > to) return;
  count_below(X, n, S, from - 1.0, fe);
  for (int e = from; e <= to; ++e) {
    count_below(X, n, S, static_cast<double>(e), fe1);
    const double de = e;
    for (int s = 0; s < S; ++s) fe[s] = static_cast<double>((fe[s] == de) & (fe1[s] == de));
    visit(fe);
    std::swap(fe, fe1);
  }
}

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

void selection_weights(const double* X, int n, int S, int K, Selection rule, double* sel,
                       double* cnt) {
  double* fe = cnt;
  double* fe1 = cnt + S;
  std::fill(sel, sel + S, 1.0);
  auto reject = [&](const double* flag) {
    for (int s = 0; s < S; ++s) sel[s] *= 1.0 - flag[s];
  };
  switch (rule) {
    case Selection::upper_bound:
      return;
    case Selection::low:
      // A lower equilibrium rejects the draw; K - 1 members can never be one beside K.
      for_each_equilibrium_count(X, n, S, 0, K - 2, fe, fe1, reject);
      return;
    case Selection::high:
      for_each_equilibrium_count(X, n, S, K + 1, n, fe, fe1, reject);
      return;
    case Selection::random:
    case Selection::lower_bound: {
      std::fill(sel, sel + S, 0.0);  // number of equilibria
      for_each_equilibrium_count(X, n, S, 0, n, fe, fe1, [&](const double* flag) {
        for (int s = 0; s < S; ++s) sel[s] += flag[s];
      });
      if (rule == Selection::random) {
        // A draw with no equilibrium at all gets weight 0 rather than a division by zero.
        for (int s = 0; s < S; ++s) sel[s] = sel[s] > 0.0 ? 1.0 / sel[s] : 0.0;
      } else {
        for (int s = 0; s < S; ++s) sel[s] = sel[s] > 1.0 ? 0.0 : 1.0;
      }
      return;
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
  return t;
}

double single_member_probability(int y, double xbind, double xbagg) {
  if (y > 1) return 0.0;
  const double p1 = cdfn0d(xbind + xbagg);
  return floored(y == 1 ? p1 : 1.0 - p1);
}

OutcomeSimulator::OutcomeSimulator() = default;
OutcomeSimulator::~OutcomeSimulator() = default;

void OutcomeSimulator::set_draws(std::span<const double> u, int m, int nsim) {
  if (draws_.same_as(u, m, nsim)) return;
  draws_ = DrawsByCoord(u, m, nsim);
  const std::size_t S = static_cast<std::size_t>(std::max(nsim, 1));
  const std::size_t M = static_cast<std::size_t>(std::max(m, 1));
  work_.size_for(m, nsim);
  a_.assign(S, 0.0);
  b_.assign(S, 0.0);
  w_.assign(S, 0.0);
  sel_.assign(S, 0.0);
  t_.assign(S, 0.0);
  cnt_.assign(2 * S, 0.0);
  Z_.assign(M * S, 0.0);
  X_.assign(M * S, 0.0);
  mu_.assign(M * S, 0.0);
  v_.assign(M, 0.0);
  F_.assign(M * M, 0.0);
}

const RegionTable& OutcomeSimulator::table(int y, int k, int n) {
  auto& slot = tables_[static_cast<std::size_t>((y * 11 + k) * 12 + n)];
  if (!slot) slot = std::make_unique<RegionTable>(make_region_table(y, k, n));
  return *slot;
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
  if (n < 1 || n > 11 || n > draws_.m() || k < 0 || k > n - 1 || y < 0) return kFloor;
  prepare(n, xbind, xbagg, xbmean, rx, g, L, ldl);
  const RegionTable& tab = table(y, k, n);
  const std::size_t sn = static_cast<std::size_t>(n);
  const std::span<const double> v(v_.data(), sn);
  double total = 0.0;
  for (std::size_t r = 0; r < tab.coef.size(); ++r) {
    const std::span<const double> lo(tab.lower.data() + r * sn, sn);
    const std::span<const double> hi(tab.upper.data() + r * sn, sn);
    total += tab.coef[r] * ghkdu(v, F_, n, lo, hi, draws_, work_);
  }
  return floored(nchoosek0(n - 1, k) * total);
}

double OutcomeSimulator::hybrid(int y, int k, double xbind, double xbagg, double xbmean, double rx,
                                double g, int n, std::span<const double> L, int ldl,
                                Selection rule) {
  if (y > 1) return 0.0;
  if (n == 1) return single_member_probability(y, xbind, xbagg);
  if (n < 1 || n > 11 || n > draws_.m() || k < 0 || k > n - 1 || y < 0) return kFloor;
  prepare(n, xbind, xbagg, xbmean, rx, g, L, ldl);
  const int S = draws_.nsim();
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

  double* a = a_.data();
  double* b = b_.data();
  double* w = w_.data();
  double* tt = t_.data();
  {
    const double f11 = F(1, 1);
    const double a1 = lo[0] <= -kUnbounded ? 0.0 : cdfn0d((lo[0] - v_[0]) / f11);
    const double b1 = hi[0] >= kUnbounded ? 1.0 : cdfn0d((hi[0] - v_[0]) / f11);
    std::fill(a, a + sS, a1);
    std::fill(b, b + sS, b1);
    std::fill(w, w + sS, b1 - a1);
  }
  std::fill(mu_.begin(), mu_.begin() + static_cast<std::ptrdiff_t>(sS), 0.0);
  for (int j = 2; j <= n; ++j) {
    double* zp = Z_.data() + static_cast<std::size_t>(j - 2) * sS;
    const double* up = draws_.coord(j - 1).data();
    for (std::size_t s = 0; s < sS; ++s) tt[s] = b[s] - up[s] * (b[s] - a[s]);
    cdfinvn1d(std::span<const double>(tt, sS), std::span<double>(zp, sS));
    double* mu = mu_.data() + static_cast<std::size_t>(j - 1) * sS;
    std::fill(mu, mu + sS, 0.0);
    for (int l = 1; l < j; ++l) {
      const double c = F(j, l);
      const double* zl = Z_.data() + static_cast<std::size_t>(l - 1) * sS;
      for (std::size_t s = 0; s < sS; ++s) mu[s] += c * zl[s];
    }
    const double fjj = F(j, j);
    const double loj = lo[static_cast<std::size_t>(j - 1)];
    const double hij = hi[static_cast<std::size_t>(j - 1)];
    const double vj = v_[static_cast<std::size_t>(j - 1)];
    if (loj <= -kUnbounded) {
      std::fill(a, a + sS, 0.0);
    } else {
      const double d = loj - vj;
      for (std::size_t s = 0; s < sS; ++s) tt[s] = (d - mu[s]) / fjj;
      cdfn1d(std::span<const double>(tt, sS), std::span<double>(a, sS));
    }
    if (hij >= kUnbounded) {
      std::fill(b, b + sS, 1.0);
    } else {
      const double d = hij - vj;
      for (std::size_t s = 0; s < sS; ++s) tt[s] = (d - mu[s]) / fjj;
      cdfn1d(std::span<const double>(tt, sS), std::span<double>(b, sS));
    }
    for (std::size_t s = 0; s < sS; ++s) w[s] = w[s] * (b[s] - a[s]);
  }

  double total = 0.0;
  if (!need_selection) {
    for (std::size_t s = 0; s < sS; ++s) total += w[s];
  } else {
    double* zn = Z_.data() + static_cast<std::size_t>(n - 1) * sS;
    const double* un = draws_.coord(n).data();
    for (std::size_t s = 0; s < sS; ++s) tt[s] = b[s] - un[s] * (b[s] - a[s]);
    cdfinvn1d(std::span<const double>(tt, sS), std::span<double>(zn, sS));
    // Thresholds of the draws: v + F Z, the sum over l < j being the conditional mean.
    for (int j = 1; j <= n; ++j) {
      const double* mu = mu_.data() + static_cast<std::size_t>(j - 1) * sS;
      const double* zj = Z_.data() + static_cast<std::size_t>(j - 1) * sS;
      double* xj = X_.data() + static_cast<std::size_t>(j - 1) * sS;
      const double fjj = F(j, j);
      const double vj = v_[static_cast<std::size_t>(j - 1)];
      for (std::size_t s = 0; s < sS; ++s) xj[s] = vj + (mu[s] + fjj * zj[s]);
    }
    selection_weights(X_.data(), n, S, K, rule, sel_.data(), cnt_.data());
    // The draws are weighted: the probability of being selected is the weighted average.
    for (std::size_t s = 0; s < sS; ++s) total += w[s] * sel_[s];
  }
  return floored(nchoosek0(n - 1, k) * (total / S));
}

}  // namespace norv
