#include "numerics/ghk.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "numerics/normal.h"

namespace norv {

DrawsByCoord::DrawsByCoord(std::span<const double> u, int m, int nsim)
    : m_(m), nsim_(nsim), source_(u.begin(), u.end()) {
  const std::size_t sm = static_cast<std::size_t>(m), sn = static_cast<std::size_t>(nsim);
  u_.resize(sm * sn);
  open_.resize(sm * sn);
  for (std::size_t r = 0; r < sn; ++r)
    for (std::size_t k = 0; k < sm; ++k) u_[k * sn + r] = u[r * sm + k];
  std::vector<double> t(sn);
  for (std::size_t k = 0; k < sm; ++k) {
    // 0 * u + (1 - u) * 1 is exactly 1 - u, so this is the draw the kernels would compute.
    for (std::size_t r = 0; r < sn; ++r) t[r] = 1.0 - u_[k * sn + r];
    cdfinvn1d(t, std::span<double>(open_.data() + k * sn, sn));
  }
}

bool DrawsByCoord::same_as(std::span<const double> u, int m, int nsim) const {
  return m == m_ && nsim == nsim_ && u.size() == source_.size() &&
         std::equal(u.begin(), u.end(), source_.begin());
}

void conditional_mean(const double* c, std::size_t cstride, const double* Z, std::size_t S, int m,
                      double* mu) {
  // Sixteen draws per pass in four independent accumulators: one chain of additions per
  // four draws would wait on the adder's latency.
  std::size_t s = 0;
  for (; s + 16 <= S; s += 16) {
    double acc[16] = {};
    for (int l = 0; l < m; ++l) {
      const double cl = c[static_cast<std::size_t>(l) * cstride];
      const double* z = Z + static_cast<std::size_t>(l) * S + s;
      for (int q = 0; q < 16; ++q) acc[q] += cl * z[q];
    }
    for (int q = 0; q < 16; ++q) mu[s + q] = acc[q];
  }
  for (; s + 4 <= S; s += 4) {
    double acc[4] = {};
    for (int l = 0; l < m; ++l) {
      const double cl = c[static_cast<std::size_t>(l) * cstride];
      const double* z = Z + static_cast<std::size_t>(l) * S + s;
      for (int q = 0; q < 4; ++q) acc[q] += cl * z[q];
    }
    for (int q = 0; q < 4; ++q) mu[s + q] = acc[q];
  }
  for (; s < S; ++s) {
    double acc = 0.0;
    for (int l = 0; l < m; ++l)
      acc += c[static_cast<std::size_t>(l) * cstride] * Z[static_cast<std::size_t>(l) * S + s];
    mu[s] = acc;
  }
}

void GhkWork::size_for(int m, int nsim) {
  const std::size_t sn = static_cast<std::size_t>(std::max(nsim, 1));
  const std::size_t sm = static_cast<std::size_t>(std::max(m, 1));
  if (lo.size() < sn) {
    lo.resize(sn);
    hi.resize(sn);
    p.resize(sn);
    s.resize(sn);
    t.resize(sn);
  }
  if (eta.size() < sm * sn) eta.resize(sm * sn);
}

void truncated_draws(const DrawsByCoord& u, int k, const double* lo, const double* hi,
                     TruncatedDraw rule, double* t, double* out) {
  const std::size_t sr = static_cast<std::size_t>(u.nsim());
  const double* uk = u.coord(k).data();
  if (rule == TruncatedDraw::lo_u_plus_hi) {
    for (std::size_t r = 0; r < sr; ++r) t[r] = lo[r] * uk[r] + (1.0 - uk[r]) * hi[r];
  } else {
    for (std::size_t r = 0; r < sr; ++r) t[r] = hi[r] - uk[r] * (hi[r] - lo[r]);
  }
  cdfinvn1d(std::span<const double>(t, sr), std::span<double>(out, sr));
}

void ghk_recursion(std::span<const double> mu, std::span<const double> L, int ldl,
                   std::span<const double> a, std::span<const double> b, const DrawsByCoord& u,
                   GhkWork& w, TruncatedDraw rule, double* means) {
  const int n = static_cast<int>(a.size());
  const int R = u.nsim();
  const std::size_t sr = static_cast<std::size_t>(R);
  w.size_for(n, R);
  auto Lat = [&](int i, int j) {
    return L[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ldl) +
             static_cast<std::size_t>(i - 1)];
  };
  double* lo = w.lo.data();
  double* hi = w.hi.data();
  double* p = w.p.data();
  double* t = w.t.data();

  // First coordinate: the same interval for every draw.
  {
    const double l1 = Lat(1, 1);
    const double lo1 = a[0] <= -kUnbounded ? 0.0 : cdfn0d((a[0] - mu[0]) / l1);
    const double hi1 = b[0] >= kUnbounded ? 1.0 : cdfn0d((b[0] - mu[0]) / l1);
    const double p1 = hi1 - lo1;
    std::fill(lo, lo + sr, lo1);
    std::fill(hi, hi + sr, hi1);
    std::fill(p, p + sr, p1);
  }
  if (means != nullptr) std::fill(means, means + sr, 0.0);
  bool prev_open = a[0] <= -kUnbounded && b[0] >= kUnbounded;
  for (int j = 2; j <= n; ++j) {
    double* eta = w.eta.data() + static_cast<std::size_t>(j - 2) * sr;
    if (prev_open) {
      // Both rules give exactly 1 - u on (0, 1): the run's precomputed draw.
      const auto od = u.open_draw(j - 1);
      std::copy(od.begin(), od.end(), eta);
    } else {
      truncated_draws(u, j - 1, lo, hi, rule, t, eta);
    }
    double* s = means != nullptr ? means + static_cast<std::size_t>(j - 1) * sr : w.s.data();
    conditional_mean(L.data() + (j - 1), static_cast<std::size_t>(ldl), w.eta.data(), sr, j - 1, s);
    const double ljj = Lat(j, j);
    const bool open_lo = a[static_cast<std::size_t>(j - 1)] <= -kUnbounded;
    const bool open_hi = b[static_cast<std::size_t>(j - 1)] >= kUnbounded;
    if (open_lo) {
      std::fill(lo, lo + sr, 0.0);
    } else {
      const double am = a[static_cast<std::size_t>(j - 1)] - mu[static_cast<std::size_t>(j - 1)];
      for (std::size_t r = 0; r < sr; ++r) t[r] = (am - s[r]) / ljj;
      cdfn1d(std::span<const double>(t, sr), std::span<double>(lo, sr));
    }
    if (open_hi) {
      std::fill(hi, hi + sr, 1.0);
    } else {
      const double bm = b[static_cast<std::size_t>(j - 1)] - mu[static_cast<std::size_t>(j - 1)];
      for (std::size_t r = 0; r < sr; ++r) t[r] = (bm - s[r]) / ljj;
      cdfn1d(std::span<const double>(t, sr), std::span<double>(hi, sr));
    }
    if (!(open_lo && open_hi))
      for (std::size_t r = 0; r < sr; ++r) p[r] = (hi[r] - lo[r]) * p[r];
    prev_open = open_lo && open_hi;
  }
}

BoxSequence box_sequence(std::span<const double> lower, std::span<const double> upper, int n) {
  BoxSequence q;
  q.n = n;
  const std::size_t sn = static_cast<std::size_t>(n);
  const std::size_t boxes = sn == 0 ? 0 : lower.size() / sn;
  // Bound h of box r in the order a1, b1, a2, b2, ...
  auto bound = [&](std::size_t r, std::size_t h) {
    return (h % 2 == 0 ? lower : upper)[r * sn + h / 2];
  };
  std::vector<std::size_t> order(boxes);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) {
    for (std::size_t h = 0; h < 2 * sn; ++h)
      if (bound(l, h) != bound(r, h)) return bound(l, h) < bound(r, h);
    return false;
  });
  for (std::size_t v = 0; v < boxes; ++v) {
    const std::size_t r = order[v];
    int shared = 0;
    if (v > 0)
      while (static_cast<std::size_t>(shared) < 2 * sn &&
             bound(r, static_cast<std::size_t>(shared)) ==
                 bound(order[v - 1], static_cast<std::size_t>(shared)))
        ++shared;
    q.source.push_back(r);
    q.shared.push_back(shared);
    q.lower.insert(q.lower.end(), lower.begin() + static_cast<std::ptrdiff_t>(r * sn),
                   lower.begin() + static_cast<std::ptrdiff_t>((r + 1) * sn));
    q.upper.insert(q.upper.end(), upper.begin() + static_cast<std::ptrdiff_t>(r * sn),
                   upper.begin() + static_cast<std::ptrdiff_t>((r + 1) * sn));
  }
  return q;
}

namespace {

// The calls of one box's recursion from coordinate `first` (1-based) on; with lo_known the
// lower interval end of coordinate `first` is already there.
NormalCallCount box_calls(const BoxSequence& q, std::size_t v, int first, bool lo_known) {
  const std::size_t sn = static_cast<std::size_t>(q.n);
  NormalCallCount c;
  for (int j = first; j <= q.n; ++j) {
    const std::size_t i = v * sn + static_cast<std::size_t>(j - 1);
    const bool ol = q.lower[i] <= -kUnbounded, oh = q.upper[i] >= kUnbounded;
    if (j > 1) {
      if (j > first && !(q.lower[i - 1] <= -kUnbounded && q.upper[i - 1] >= kUnbounded)) ++c.phiinv;
      c.phi += (!ol && !(j == first && lo_known)) + !oh;
    }
  }
  return c;
}

}  // namespace

NormalCallCount ghk_boxes_calls(const BoxSequence& q, int nsim) {
  NormalCallCount c;
  for (std::size_t v = 0; v < q.size(); ++v) {
    const int sh = q.shared[v];
    const NormalCallCount b = box_calls(q, v, sh / 2 + 1, sh % 2 == 1);
    c.phi += b.phi * nsim;
    c.phiinv += b.phiinv * nsim;
  }
  return c;
}

NormalCallCount ghkdu_calls(const BoxSequence& q, int nsim) {
  NormalCallCount c;
  for (std::size_t v = 0; v < q.size(); ++v) {
    const NormalCallCount b = box_calls(q, v, 1, false);
    c.phi += b.phi * nsim;
    c.phiinv += b.phiinv * nsim;
  }
  return c;
}

void GhkBoxWork::size_for(int m, int nsim) {
  const std::size_t sn = static_cast<std::size_t>(std::max(nsim, 1));
  const std::size_t level = static_cast<std::size_t>(std::max(m, 1)) * sn;
  if (lo.size() < level) {
    lo.resize(level);
    hi.resize(level);
    p.resize(level);
    s.resize(level);
    eta.resize(level);
  }
  if (t.size() < sn) t.resize(sn);
}

void ghk_boxes(std::span<const double> mu, std::span<const double> L, int ldl, const BoxSequence& q,
               const DrawsByCoord& u, GhkBoxWork& w, std::span<double> prob) {
  const int n = q.n;
  const std::size_t sn = static_cast<std::size_t>(n);
  const std::size_t sr = static_cast<std::size_t>(u.nsim());
  w.size_for(n, u.nsim());
  auto Lat = [&](int i, int j) {
    return L[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ldl) +
             static_cast<std::size_t>(i - 1)];
  };
  // The state after coordinate j (1-based) sits in row j - 1 of each array: its interval
  // ends lo, hi and the running product p of every draw; s holds coordinate j's conditional
  // mean and eta the truncated draw of coordinate j (made on the way to coordinate j + 1).
  // A coordinate open on both sides leaves the product as it was: its row of p is then the
  // previous one, through pr.
  auto row = [&](std::vector<double>& a, int j) {
    return a.data() + static_cast<std::size_t>(j - 1) * sr;
  };
  std::array<const double*, 12> pr{};
  double* t = w.t.data();
  for (std::size_t v = 0; v < q.size(); ++v) {
    const double* av = q.lower.data() + v * sn;
    const double* bv = q.upper.data() + v * sn;
    const int first = q.shared[v] / 2 + 1;  // the first coordinate this box does not share
    const bool lo_known = q.shared[v] % 2 == 1;
    for (int j = first; j <= n; ++j) {
      const std::size_t jj = static_cast<std::size_t>(j - 1);
      const bool open_lo = av[jj] <= -kUnbounded;
      const bool open_hi = bv[jj] >= kUnbounded;
      const bool keep_lo = j == first && lo_known;
      double* lo = row(w.lo, j);
      double* hi = row(w.hi, j);
      if (j == 1) {
        // The same interval for every draw.
        const double l1 = Lat(1, 1);
        const double lo1 = keep_lo ? lo[0] : (open_lo ? 0.0 : cdfn0d((av[0] - mu[0]) / l1));
        const double hi1 = open_hi ? 1.0 : cdfn0d((bv[0] - mu[0]) / l1);
        std::fill(lo, lo + sr, lo1);
        std::fill(hi, hi + sr, hi1);
        double* p = row(w.p, 1);
        std::fill(p, p + sr, hi1 - lo1);
        pr[1] = p;
        continue;
      }
      double* s = row(w.s, j);
      if (j > first) {
        // Coordinate j - 1's truncated draw and coordinate j's conditional mean; a box that
        // shares coordinates 1 .. j - 1 with the previous one finds both there.
        double* eta = row(w.eta, j - 1);
        const bool prev_open = av[jj - 1] <= -kUnbounded && bv[jj - 1] >= kUnbounded;
        if (prev_open) {
          const auto od = u.open_draw(j - 1);
          std::copy(od.begin(), od.end(), eta);
        } else {
          truncated_draws(u, j - 1, row(w.lo, j - 1), row(w.hi, j - 1), TruncatedDraw::lo_u_plus_hi,
                          t, eta);
        }
        conditional_mean(L.data() + (j - 1), static_cast<std::size_t>(ldl), w.eta.data(), sr, j - 1,
                         s);
      }
      const double ljj = Lat(j, j);
      if (!keep_lo) {
        if (open_lo) {
          std::fill(lo, lo + sr, 0.0);
        } else {
          const double am = av[jj] - mu[jj];
          for (std::size_t r = 0; r < sr; ++r) t[r] = (am - s[r]) / ljj;
          cdfn1d(std::span<const double>(t, sr), std::span<double>(lo, sr));
        }
      }
      if (open_hi) {
        std::fill(hi, hi + sr, 1.0);
      } else {
        const double bm = bv[jj] - mu[jj];
        for (std::size_t r = 0; r < sr; ++r) t[r] = (bm - s[r]) / ljj;
        cdfn1d(std::span<const double>(t, sr), std::span<double>(hi, sr));
      }
      if (open_lo && open_hi) {
        pr[static_cast<std::size_t>(j)] = pr[jj];
      } else {
        double* p = row(w.p, j);
        const double* pp = pr[jj];
        for (std::size_t r = 0; r < sr; ++r) p[r] = (hi[r] - lo[r]) * pp[r];
        pr[static_cast<std::size_t>(j)] = p;
      }
    }
    const double* p = pr[sn];
    double sum = 0.0;
    for (std::size_t r = 0; r < sr; ++r) sum += p[r];
    prob[q.source[v]] = sum / u.nsim();
  }
}

double ghkdu(std::span<const double> mu, std::span<const double> L, int ldl,
             std::span<const double> a, std::span<const double> b, const DrawsByCoord& u,
             GhkWork& w) {
  ghk_recursion(mu, L, ldl, a, b, u, w, TruncatedDraw::lo_u_plus_hi);
  const std::size_t sr = static_cast<std::size_t>(u.nsim());
  double sum = 0.0;
  for (std::size_t r = 0; r < sr; ++r) sum += w.p[r];
  return sum / u.nsim();
}

}  // namespace norv
