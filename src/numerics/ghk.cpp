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

void truncated_draws(const DrawsByCoord& u, int k, DrawIntervals interval, TruncatedDraw rule,
                     double* t, double* out) {
  const double* lo = interval.lo;
  const double* hi = interval.hi;
  const std::size_t sr = static_cast<std::size_t>(u.nsim());
  const double* uk = u.coord(k).data();
  if (rule == TruncatedDraw::lo_u_plus_hi) {
    for (std::size_t r = 0; r < sr; ++r) t[r] = lo[r] * uk[r] + (1.0 - uk[r]) * hi[r];
  } else {
    for (std::size_t r = 0; r < sr; ++r) t[r] = hi[r] - uk[r] * (hi[r] - lo[r]);
  }
  cdfinvn1d(std::span<const double>(t, sr), std::span<double>(out, sr));
}

void ghk_recursion(const GhkNormal& x, const GhkBox& box, const DrawsByCoord& u, GhkWork& w,
                   TruncatedDraw rule, double* means) {
  const std::span<const double> mu = x.mu, L = x.L, a = box.lower, b = box.upper;
  const int ldl = x.ldl;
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
      truncated_draws(u, j - 1, {lo, hi}, rule, t, eta);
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

// The finite bounds of coordinate j whose Phi values a box finds already made: those of
// the boxes before it that share coordinates 1 .. j - 1 with it (the boxes under one node
// of the prefix tree are neighbours in the visiting order). A bound used as the lower end
// by one box and the upper end by another is the same Phi value.
class BoundCache {
 public:
  void clear() { n_ = 0; }
  // The slot of x, or -1.
  int find(double x) const {
    for (int i = 0; i < n_; ++i)
      if (values_[static_cast<std::size_t>(i)] == x) return i;
    return -1;
  }
  int add(double x) {
    if (values_.size() <= static_cast<std::size_t>(n_)) values_.push_back(x);
    values_[static_cast<std::size_t>(n_)] = x;
    return n_++;
  }
  int size() const { return n_; }

 private:
  std::vector<double> values_;
  int n_ = 0;
};

GhkBoxWork::GhkBoxWork() = default;
GhkBoxWork::~GhkBoxWork() = default;

namespace {

// Walks the boxes as ghk_boxes does and calls step(v, j, fresh_draw, fresh_lo, fresh_hi) for
// every coordinate j >= 2 it computes: whether the truncated draw of coordinate j - 1 is
// made, and whether each end's Phi is made (false when open or already made).
template <class Step>
void walk_boxes(const BoxSequence& q, std::vector<BoundCache>& caches, Step step) {
  const std::size_t sn = static_cast<std::size_t>(q.n);
  caches.resize(sn + 1);
  for (std::size_t v = 0; v < q.size(); ++v) {
    const int first = q.shared[v] / 2 + 1;
    const double* av = q.lower.data() + v * sn;
    const double* bv = q.upper.data() + v * sn;
    for (int j = std::max(first, 2); j <= q.n; ++j) {
      const std::size_t jj = static_cast<std::size_t>(j - 1);
      BoundCache& c = caches[static_cast<std::size_t>(j)];
      const bool new_node = j > first;  // coordinates 1 .. j - 1 differ from the last box's
      if (new_node) c.clear();
      const bool draw = new_node && !(av[jj - 1] <= -kUnbounded && bv[jj - 1] >= kUnbounded);
      int lo = -1, hi = -1;
      bool fresh_lo = false, fresh_hi = false;
      if (!(av[jj] <= -kUnbounded)) {
        lo = c.find(av[jj]);
        fresh_lo = lo < 0;
        if (fresh_lo) lo = c.add(av[jj]);
      }
      if (!(bv[jj] >= kUnbounded)) {
        hi = c.find(bv[jj]);
        fresh_hi = hi < 0;
        if (fresh_hi) hi = c.add(bv[jj]);
      }
      step(v, j, new_node, draw, lo, fresh_lo, hi, fresh_hi);
    }
  }
}

}  // namespace

NormalCallCount ghk_boxes_calls(const BoxSequence& q, int nsim) {
  NormalCallCount c;
  std::vector<BoundCache> caches;
  walk_boxes(q, caches,
             [&](std::size_t, int, bool, bool draw, int, bool fresh_lo, int, bool fresh_hi) {
               c.phiinv += draw ? nsim : 0;
               c.phi += (fresh_lo ? nsim : 0) + (fresh_hi ? nsim : 0);
             });
  return c;
}

NormalCallCount ghkdu_calls(const BoxSequence& q, int nsim) {
  const std::size_t sn = static_cast<std::size_t>(q.n);
  NormalCallCount c;
  for (std::size_t v = 0; v < q.size(); ++v)
    for (std::size_t j = 1; j < sn; ++j) {
      const std::size_t i = v * sn + j;
      if (!(q.lower[i - 1] <= -kUnbounded && q.upper[i - 1] >= kUnbounded)) c.phiinv += nsim;
      c.phi += (q.lower[i] <= -kUnbounded ? 0 : nsim) + (q.upper[i] >= kUnbounded ? 0 : nsim);
    }
  return c;
}

void GhkBoxWork::size_for(int m, int nsim) {
  const std::size_t sn = static_cast<std::size_t>(std::max(nsim, 1));
  const std::size_t level = static_cast<std::size_t>(std::max(m, 1)) * sn;
  if (p.size() < level) {
    p.resize(level);
    s.resize(level);
    eta.resize(level);
  }
  if (t.size() < sn) {
    t.resize(sn);
    zeros.assign(sn, 0.0);
    ones.assign(sn, 1.0);
    first_lo.resize(sn);
    first_hi.resize(sn);
  }
  if (caches.size() < static_cast<std::size_t>(m) + 1)
    caches.resize(static_cast<std::size_t>(m) + 1);
}

namespace {

// ghk_boxes' walk over the boxes of a sequence. The state after coordinate j (1-based):
// the interval ends lo[j], hi[j] of every draw (rows of the bound caches, or the rows of
// zeros and ones for an open side) and the running product p[j] (row j - 1 of w.p, or the
// previous coordinate's row when coordinate j is open on both sides and leaves it as it
// was); row j - 1 of w.s holds coordinate j's conditional mean, row j - 1 of w.eta the
// truncated draw of coordinate j.
class BoxWalk {
 public:
  BoxWalk(const GhkNormal& x, const DrawsByCoord& u, GhkBoxWork& w, int n)
      : x_(x), u_(u), w_(w), sr_(static_cast<std::size_t>(u.nsim())) {
    w.size_for(n, u.nsim());
    if (w.cache_rows.size() < static_cast<std::size_t>(n) + 1)
      w.cache_rows.resize(static_cast<std::size_t>(n) + 1);
  }

  // The first coordinate of a box that shares none: the same interval for every draw.
  void first(double a1, double b1) {
    const double l1 = at(1, 1);
    const double lo1 = a1 <= -kUnbounded ? 0.0 : cdfn0d((a1 - x_.mu[0]) / l1);
    const double hi1 = b1 >= kUnbounded ? 1.0 : cdfn0d((b1 - x_.mu[0]) / l1);
    std::fill(w_.first_lo.begin(), w_.first_lo.begin() + static_cast<std::ptrdiff_t>(sr_), lo1);
    std::fill(w_.first_hi.begin(), w_.first_hi.begin() + static_cast<std::ptrdiff_t>(sr_), hi1);
    double* p1 = row(w_.p, 0);
    std::fill(p1, p1 + sr_, hi1 - lo1);
    lo_[1] = w_.first_lo.data();
    hi_[1] = w_.first_hi.data();
    p_[1] = p1;
  }

  // A new node of the tree at coordinate j: coordinate j - 1's truncated draw (its interval
  // (a, b)), coordinate j's conditional mean, and no bound of coordinate j made yet. A box
  // that shares coordinates 1 .. j - 1 with the previous one finds all three there.
  void node(int j, double a, double b) {
    const std::size_t jj = static_cast<std::size_t>(j - 1);
    w_.caches[static_cast<std::size_t>(j)].clear();
    double* eta = row(w_.eta, jj - 1);
    if (a <= -kUnbounded && b >= kUnbounded) {
      const auto od = u_.open_draw(j - 1);
      std::copy(od.begin(), od.end(), eta);
    } else {
      truncated_draws(u_, j - 1, {lo_[jj], hi_[jj]}, TruncatedDraw::lo_u_plus_hi, w_.t.data(), eta);
    }
    conditional_mean(x_.L.data() + (j - 1), static_cast<std::size_t>(x_.ldl), w_.eta.data(), sr_,
                     j - 1, row(w_.s, jj));
  }

  // Coordinate j's interval (a, b) under the current node, and the running product.
  void interval(int j, double a, double b) {
    const std::size_t sj = static_cast<std::size_t>(j);
    const bool open_lo = a <= -kUnbounded;
    const bool open_hi = b >= kUnbounded;
    // The upper end first would resize its row under the lower end's pointer: take both
    // slots, then the pointers.
    const int slot_lo = open_lo ? -1 : phi_slot(j, a);
    const int slot_hi = open_hi ? -1 : phi_slot(j, b);
    lo_[sj] = open_lo ? w_.zeros.data() : cached(j, slot_lo);
    hi_[sj] = open_hi ? w_.ones.data() : cached(j, slot_hi);
    if (open_lo && open_hi) {
      p_[sj] = p_[sj - 1];
      return;
    }
    double* pj = row(w_.p, sj - 1);
    const double* pp = p_[sj - 1];
    const double* l = lo_[sj];
    const double* h = hi_[sj];
    for (std::size_t r = 0; r < sr_; ++r) pj[r] = (h[r] - l[r]) * pp[r];
    p_[sj] = pj;
  }

  // The mean over the draws of the products after coordinate n.
  double probability(int n) const {
    const double* pn = p_[static_cast<std::size_t>(n)];
    double sum = 0.0;
    for (std::size_t r = 0; r < sr_; ++r) sum += pn[r];
    return sum / u_.nsim();
  }

 private:
  double at(int i, int j) const {
    return x_.L[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(x_.ldl) +
                static_cast<std::size_t>(i - 1)];
  }
  double* row(std::vector<double>& a, std::size_t k) const { return a.data() + k * sr_; }
  const double* cached(int j, int slot) const {
    return w_.cache_rows[static_cast<std::size_t>(j)].data() + static_cast<std::size_t>(slot) * sr_;
  }
  // The slot of Phi((x - mu_j - s) / L(j, j)) of every draw for a finite bound x of
  // coordinate j, made once per node.
  int phi_slot(int j, double x) {
    BoundCache& cache = w_.caches[static_cast<std::size_t>(j)];
    int slot = cache.find(x);
    if (slot >= 0) return slot;
    slot = cache.add(x);
    std::vector<double>& crow = w_.cache_rows[static_cast<std::size_t>(j)];
    if (crow.size() < static_cast<std::size_t>(cache.size()) * sr_)
      crow.resize(static_cast<std::size_t>(cache.size()) * sr_);
    double* out = crow.data() + static_cast<std::size_t>(slot) * sr_;
    const double xm = x - x_.mu[static_cast<std::size_t>(j - 1)];
    const double ljj = at(j, j);
    const double* s = row(w_.s, static_cast<std::size_t>(j - 1));
    double* t = w_.t.data();
    for (std::size_t r = 0; r < sr_; ++r) t[r] = (xm - s[r]) / ljj;
    cdfn1d(std::span<const double>(t, sr_), std::span<double>(out, sr_));
    return slot;
  }

  const GhkNormal& x_;
  const DrawsByCoord& u_;
  GhkBoxWork& w_;
  const std::size_t sr_;
  std::array<const double*, kMaxGhkDimension + 1> lo_{}, hi_{}, p_{};
};

}  // namespace

void ghk_boxes(const GhkNormal& x, const BoxSequence& q, const DrawsByCoord& u, GhkBoxWork& w,
               std::span<double> prob) {
  const int n = q.n;
  const std::size_t sn = static_cast<std::size_t>(n);
  BoxWalk walk(x, u, w, n);
  for (std::size_t v = 0; v < q.size(); ++v) {
    const double* av = q.lower.data() + v * sn;
    const double* bv = q.upper.data() + v * sn;
    const int first = q.shared[v] / 2 + 1;  // the first coordinate this box does not share
    if (first == 1) walk.first(av[0], bv[0]);
    for (int j = std::max(first, 2); j <= n; ++j) {
      const std::size_t jj = static_cast<std::size_t>(j - 1);
      if (j > first) walk.node(j, av[jj - 1], bv[jj - 1]);
      walk.interval(j, av[jj], bv[jj]);
    }
    prob[q.source[v]] = walk.probability(n);
  }
}

double ghkdu(const GhkNormal& x, const GhkBox& box, const DrawsByCoord& u, GhkWork& w) {
  ghk_recursion(x, box, u, w, TruncatedDraw::lo_u_plus_hi);
  const std::size_t sr = static_cast<std::size_t>(u.nsim());
  double sum = 0.0;
  for (std::size_t r = 0; r < sr; ++r) sum += w.p[r];
  return sum / u.nsim();
}

}  // namespace norv
