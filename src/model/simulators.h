#pragma once
// Outcome probabilities of one observation: the GHK sum over the signed region table
// (low-activity rule) and the GHK/CFS hybrid (every rule and both likelihood bounds).
// Both take the observation's outcome and indices and what they read of the parameter
// point (xbmean, rx, g, and L, the lower Cholesky factor of W).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/plan.h"
#include "numerics/ghk.h"

namespace norv {

static_assert(kMaxGroupSize <= kMaxGhkDimension);

// One observation: own choice y (0 or 1; 2 in the underreporting correction, whose
// probability is 0), k friends choosing 1, a group of n members, its individual-specific
// and aggregate indices.
struct ObservedOutcome {
  int y = 0, k = 0, n = 0;
  double xbind = 0.0, xbagg = 0.0;
};

// What the probabilities read of the parameter point: the sample mean of the individual
// index, rho_x and gamma after the constraints, and the lower Cholesky factor L of W
// (column by column, leading dimension ldl).
struct PointFactors {
  double xbmean = 0.0, rx = 0.0, g = 0.0;
  std::span<const double> L;
  int ldl = 0;
};

// Selection weight of each of S draws whose member thresholds are X (n x S, column j of
// draw s at X[(j-1)*S + s], real-valued; the integer threshold is its floor), for an
// observed outcome with K members choosing 1. A draw has an equilibrium with e members
// choosing 1 when exactly e thresholds are at most e - 2 and none equals e - 1. Under L
// only the counts up to K - 2 can reject a draw (the draws lie in the observed outcome's
// box, where K - 1 is never an equilibrium). Under R a draw with no equilibrium gets
// weight 0. Groups of at most kMaxGroupSize members.
void selection_weights(const double* X, int n, int S, int K, Selection rule, double* sel);

// Signed region table of (y, k, n) with its blank rows dropped, in double, and its boxes in
// the order the GHK table kernel visits them.
struct RegionTable {
  int n = 0;
  std::vector<double> coef;   // one per row
  std::vector<double> lower;  // rows x n, row after row
  std::vector<double> upper;
  BoxSequence boxes;
};
RegionTable make_region_table(int y, int k, int n);

// The region tables of every outcome (y, k, n), each made when first asked for. find() only
// reads, so a cache filled beforehand can serve several threads.
class RegionTables {
 public:
  RegionTables();
  ~RegionTables();
  const RegionTable& get(int y, int k, int n);
  const RegionTable* find(int y, int k, int n) const;

 private:
  static std::size_t slot(int y, int k, int n) {
    return static_cast<std::size_t>((y * kMaxGroupSize + k) * (kMaxGroupSize + 1) + n);
  }
  std::array<std::unique_ptr<RegionTable>, 2 * kMaxGroupSize*(kMaxGroupSize + 1)> tables_{};
};

class OutcomeSimulator {
 public:
  OutcomeSimulator();
  ~OutcomeSimulator();
  // Uses these draws (m x nsim, column by column); rebuilt only when they change.
  void set_draws(std::span<const double> u, int m, int nsim);
  // Uses draws and region tables made elsewhere and shared read-only with other
  // simulators (one per thread); both must outlive this. Tables missing from the shared
  // cache are made in this simulator's own. The hybrid reads a copy of the draws in its
  // own layout, made here.
  void share(const DrawsByCoord& draws, const RegionTables& tables);
  const DrawsByCoord& draws() const { return *draws_; }

  double ghk(const ObservedOutcome& o, const PointFactors& x);
  double hybrid(const ObservedOutcome& o, const PointFactors& x, Selection rule);

 private:
  const RegionTable& table(int y, int k, int n);
  void prepare(const ObservedOutcome& o, const PointFactors& x);

  void size_work(int m, int nsim);

  DrawsByCoord own_draws_;
  const DrawsByCoord* draws_ = &own_draws_;
  const RegionTables* shared_tables_ = nullptr;
  RegionTables own_tables_;
  GhkBoxWork box_work_;
  std::vector<double> v_, F_, prob_;
  // The hybrid's: the draws and every array per coordinate in whole lanes of draws.
  std::size_t lane_draws_ = 0;
  std::vector<double> u_lanes_, p_, arg_, phi_, targ_, eta_, mu_;
  std::vector<std::uint64_t> counts_;
};

// Probability of the own choice alone for a group of one member (no peer term).
double single_member_probability(int y, double xbind, double xbagg);

}  // namespace norv
