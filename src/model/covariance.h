#pragma once
// Covariance of the composite disturbances of a group, and the soft parameter bounds.
#include <span>
#include <vector>

namespace norv {

// W (m x m, column by column) for sample index variance vx, index correlation rx, error
// correlation re and peer effect g: member 1 is the individual, 2..m the friends.
std::vector<double> makew(double vx, double rx, double re, double g, int m);

// The admissible region of the correlations and the peer effect: outside it the likelihood
// takes the value at the nearest limit, less a quadratic penalty, so that it is flat (apart
// from the penalty) beyond each limit.
inline constexpr double kRhoUpper = 0.99;     // rho_x, rho_e at most this
inline constexpr double kGammaLower = 0.001;  // gamma at least this
// rho_x, rho_e at least this, for the largest group size m.
inline double rho_lower(int maxgroupsize) {
  return -(kRhoUpper / maxgroupsize);
}

// The values the constraints clamp, and f, from which each excess subtracts its penalty.
struct ConstrainedPoint {
  double f = 0.0;
  double rx = 0.0, re = 0.0, g = 0.0;
};

// Clamps rx, re to [-0.99/m, 0.99], g to >= 0.001 and the indices (individual and
// aggregate) to [-5, 5], subtracting 50 times the squared excess from f for each.
void check_constraints(ConstrainedPoint& p, std::span<double> xbind, std::span<double> xbagg,
                       int maxgroupsize);

}  // namespace norv
