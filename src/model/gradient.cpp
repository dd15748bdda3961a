#include "model/gradient.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace norv {

void dloglikelihood(const Objective& f, std::span<const double> b, double f0,
                    std::span<double> grad) {
  const std::size_t n = b.size();
  std::vector<double> h(n);
  for (std::size_t j = 0; j < n; ++j) {
    double a = std::fabs(b[j]);
    if (a < 0.01) a = 0.01;
    // The step points away from zero; the sign bit decides, so -0 steps downwards.
    const double step = std::signbit(b[j]) ? -1e-8 * a : 1e-8 * a;
    // The step actually taken: the perturbed coordinate minus the coordinate, both
    // rounded, so the divisor is the exact distance between the two points.
    const double moved = b[j] + step;
    h[j] = moved - b[j];
  }
  std::vector<double> trial(n);
  for (std::size_t j = 0; j < n; ++j) {
    trial.assign(b.begin(), b.end());
    trial[j] = b[j] + h[j];
    const double fj = f(trial);
    grad[j] = (fj - f0) / h[j];
  }
}

}  // namespace norv
