#pragma once
// GHK (Geweke-Hajivassiliou-Keane) rectangle probabilities, vectorised over the draws.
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

// GHK estimate of P(a < mu + L e <= b), e ~ N(0, I), over the draws. n = a.size();
// L is column-major with leading dimension ldl, only its lower triangle is read.
// A side at or beyond +-2147483647 is open: its probability is 0 or 1 without Phi.
double ghkdu(std::span<const double> mu, std::span<const double> L, int ldl,
             std::span<const double> a, std::span<const double> b, const DrawsByCoord& u,
             GhkWork& w);

}  // namespace norv
