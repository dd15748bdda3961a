#include "model/gradient.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace norv {

void dloglikelihood(const BatchObjective& f, std::span<const double> b, double f0,
                    std::span<double> grad) {
  const std::size_t n = b.size();
  std::vector<double> h(n);
  std::vector<std::vector<double>> trial(n, std::vector<double>(b.begin(), b.end()));
  for (std::size_t j = 0; j < n; ++j) {
    double a = std::fabs(b[j]);
    if (a < 0.01) a = 0.01;
    // The step points away from zero; the sign bit decides, so -0 steps downwards.
    const double step = std::signbit(b[j]) ? -1e-8 * a : 1e-8 * a;
    // The step actually taken: the perturbed coordinate minus the coordinate, both
    // rounded, so the divisor is the exact distance between the two points.
    const double moved = b[j] + step;
    h[j] = moved - b[j];
    trial[j][j] = b[j] + h[j];
  }
  std::vector<double> fj(n);
  f(trial, fj);
  for (std::size_t j = 0; j < n; ++j) grad[j] = (fj[j] - f0) / h[j];
}

void dloglikelihood(const Objective& f, std::span<const double> b, double f0,
                    std::span<double> grad) {
  const BatchObjective one_by_one = [&f](std::span<const std::vector<double>> points,
                                         std::span<double> values) {
    for (std::size_t k = 0; k < points.size(); ++k) values[k] = f(points[k]);
  };
  dloglikelihood(one_by_one, b, f0, grad);
}

}  // namespace norv
