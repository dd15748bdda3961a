#pragma once
// GHK (Geweke-Hajivassiliou-Keane) rectangle probabilities, vectorised over the draws.
#include <cstddef>
#include <span>
#include <vector>

namespace norv {

// The run's uniform draws rearranged so that the draws of one coordinate are contiguous:
// coord(k)[r] = u(k, r + 1) for k = 1..m. Built once per run from the m x nsim array u.
class DrawsByCoord {
 public:
  DrawsByCoord() = default;
  DrawsByCoord(std::span<const double> u, int m, int nsim);

  int m() const { return m_; }
  int nsim() const { return nsim_; }
  std::span<const double> coord(int k) const {
    return {u_.data() + static_cast<std::size_t>(k - 1) * nsim_, static_cast<std::size_t>(nsim_)};
  }
  // Phi^-1(1 - u(k, .)): the truncated draw of a coordinate whose interval is the whole line.
  std::span<const double> open_draw(int k) const {
    return {open_.data() + static_cast<std::size_t>(k - 1) * nsim_,
            static_cast<std::size_t>(nsim_)};
  }
  // True when these draws were built from exactly this array.
  bool same_as(std::span<const double> u, int m, int nsim) const;

 private:
  int m_ = 0;
  int nsim_ = 0;
  std::vector<double> source_;  // u as given, for same_as
  std::vector<double> u_;
  std::vector<double> open_;
};

// Working arrays of the kernels, sized m x nsim once and reused.
struct GhkWork {
  std::vector<double> lo, hi, p, s, t, eta;
  void size_for(int m, int nsim);
};

// mu[s] = 0 + c[0] Z[s] + c[cstride] Z[S + s] + ... over m rows of Z (each S long),
// added in that order for every s, so the result does not depend on the vectorisation.
void conditional_mean(const double* c, std::size_t cstride, const double* Z, std::size_t S, int m,
                      double* mu);

// Unbounded side of a box.
inline constexpr double kUnbounded = 2147483647.0;

// Most coordinates of a GHK probability (the largest group).
inline constexpr int kMaxGhkDimension = 11;

// The normal vector mu + L e, e ~ N(0, I), of a GHK probability: L column by column with
// leading dimension ldl, only the lower triangle of its leading block read.
struct GhkNormal {
  std::span<const double> mu;
  std::span<const double> L;
  int ldl = 0;
};

// A box, lower < x <= upper coordinate by coordinate; a side at or beyond +-2147483647 is
// open. Its dimension is lower.size().
struct GhkBox {
  std::span<const double> lower, upper;
};

// How a coordinate's uniform draw u is mapped into its interval (lo, hi) of Phi values
// before Phi^-1: GHK's rectangle kernel takes lo u + (1 - u) hi, the hybrid simulator
// hi - u (hi - lo). The two are the same number in exact arithmetic and round differently.
enum class TruncatedDraw { lo_u_plus_hi, hi_minus_u };

// The GHK recursion for P(a < mu + L e <= b), e ~ N(0, I), over the draws: leaves in w.p the
// product of every draw's interval probabilities, in the rows of w.eta the truncated normal
// draws of coordinates 1 .. n-1, and in w.lo, w.hi the last coordinate's interval. With
// means, the conditional mean (the sum over the earlier coordinates) of coordinate j goes to
// means[(j-1) R + r], row 0 being zero. An open side's probability is 0 or 1 without Phi.
void ghk_recursion(const GhkNormal& x, const GhkBox& box, const DrawsByCoord& u, GhkWork& w,
                   TruncatedDraw rule, double* means = nullptr);

// Each draw's interval of probabilities, lo[r] to hi[r] (R long each).
struct DrawIntervals {
  const double* lo;
  const double* hi;
};

// The truncated normal draws of coordinate k (1-based) for the draws' intervals by the rule:
// Phi^-1 of the mapped uniform draws, into out; t is workspace. All arrays R long.
void truncated_draws(const DrawsByCoord& u, int k, DrawIntervals interval, TruncatedDraw rule,
                     double* t, double* out);

// Boxes of one dimension n in the order the table kernel visits them: the lexicographic
// order of their bounds (a1, b1, a2, b2, ...). Boxes that share their first coordinates are
// then neighbours (the prefix tree of the boxes, visited depth first), and the steps of the
// recursion that those coordinates decide (interval probabilities, truncated draws and
// conditional means) are made once for all of them; under one node, the Phi value of each
// distinct bound of the next coordinate is made once, whichever end it is.
struct BoxSequence {
  int n = 0;
  std::vector<double> lower, upper;  // n bounds per box, box after box in visiting order
  std::vector<std::size_t> source;   // each visited box's index in the list it was made from
  // How many of the leading bounds a1, b1, a2, b2, ... equal the previous box's (0 for the
  // first box): 2j for j whole coordinates, 2j + 1 when a(j + 1) is shared as well.
  std::vector<int> shared;
  std::size_t size() const { return source.size(); }
};
// lower and upper hold n bounds per box, box after box.
BoxSequence box_sequence(std::span<const double> lower, std::span<const double> upper, int n);

// Phi and Phi^-1 evaluations over the draws (each counted once per draw) that ghk_boxes makes
// for a sequence, and that ghkdu would make for its boxes one by one.
struct NormalCallCount {
  long phi = 0, phiinv = 0;
};
NormalCallCount ghk_boxes_calls(const BoxSequence& seq, int nsim);
NormalCallCount ghkdu_calls(const BoxSequence& seq, int nsim);

// Working arrays of ghk_boxes: the recursion's state at every coordinate, sized m x nsim,
// and per coordinate the Phi values of the bounds made at the current node of the tree.
class BoundCache;
struct GhkBoxWork {
  GhkBoxWork();
  ~GhkBoxWork();
  std::vector<double> p, s, eta, t, zeros, ones, first_lo, first_hi;
  std::vector<std::vector<double>> cache_rows;
  std::vector<BoundCache> caches;
  void size_for(int m, int nsim);
};

// GHK estimates of P(a < mu + L e <= b) for every box of seq: prob[seq.source[v]] for box v,
// each the same number, bit for bit, that ghkdu gives for that box alone.
void ghk_boxes(const GhkNormal& x, const BoxSequence& seq, const DrawsByCoord& u, GhkBoxWork& w,
               std::span<double> prob);

// GHK estimate of P(a < mu + L e <= b), e ~ N(0, I), over the draws (the mean of the
// recursion's products, by the rectangle kernel's draw rule).
double ghkdu(const GhkNormal& x, const GhkBox& box, const DrawsByCoord& u, GhkWork& w);

}  // namespace norv
