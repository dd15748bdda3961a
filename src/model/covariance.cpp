/*
 * Builds the covariance matrix of a group's disturbances and pulls a parameter point back into its
 * admissible region, charging the excess to f. The constraints run first, so that vx and the
 * correlations given to the matrix come from clamped values.
 */
#include "model/covariance.h"

#include <algorithm>
#include <cmath>

namespace norv {

std::vector<double> makew(double vx, double rx, double re, double g, int m) {
  const std::size_t sm = static_cast<std::size_t>(m);
  std::vector<double> w(sm * sm, re + vx * rx * (1.0 - rx));
  for (std::size_t i = 0; i < sm; ++i) w[i * sm + i] = 1.0 + vx * (1.0 - rx * rx);
  for (std::size_t j = 0; j < sm; ++j) {
    w[j * sm] = re;  // row 1
    w[j] = re;       // column 1
  }
  // The loop above also wrote re into the corner, so the individual's own variance is restored
  // here.
  if (m > 0) w[0] = 1.0;
  const double g2 = g * g;
  for (double& e : w) e /= g2;
  return w;
}

void check_constraints(ConstrainedPoint& p, std::span<double> xbind, std::span<double> xbagg,
                       int maxgroupsize) {
  double& f = p.f;
  // With vx = 0, W is positive definite only for re above -1/(m - 1); -0.99/m stays inside that.
  const double lo = rho_lower(maxgroupsize);
  auto bound = [&](double& r) {
    if (r < lo) {
      // The penalty reads r before the clamp: 1.09 costs 50 * 0.1^2 = 0.5, then becomes 0.99.
      f -= 50.0 * ((r - lo) * (r - lo));
      r = lo;
    } else if (r > kRhoUpper) {
      f -= 50.0 * ((r - kRhoUpper) * (r - kRhoUpper));
      r = kRhoUpper;
    }
  };
  bound(p.rx);
  bound(p.re);
  if (p.g < kGammaLower) {
    f -= 50.0 * ((p.g - kGammaLower) * (p.g - kGammaLower));
    p.g = kGammaLower;
  }
  double m1 = 0.0, m2 = 0.0;
  for (double v : xbind) m1 = std::max(m1, std::fabs(v));
  for (double v : xbagg) m2 = std::max(m2, std::fabs(v));
  if (m1 > 5.0 || m2 > 5.0) {
    // The excess of a value below -5 is measured from +5, as (v - 5)^2.
    auto excess_and_clamp = [](std::span<double> v) {
      // Summed before the clamps below erase the excess.
      double s = 0.0;
      for (double e : v)
        if (std::fabs(e) > 5.0) s += (e - 5.0) * (e - 5.0);
      for (double& e : v)
        if (e > 5.0) e = 5.0;
      for (double& e : v)
        if (e < -5.0) e = -5.0;
      return s;
    };
    const double s1 = excess_and_clamp(xbind);
    const double s2 = excess_and_clamp(xbagg);
    f = (f - 50.0 * s1) - 50.0 * s2;
  }
}

}  // namespace norv
