#include "estimation/preparation.h"

#include <algorithm>
#include <cmath>

#include "numerics/normal.h"
#include "numerics/ols.h"

namespace norv {

namespace {

std::size_t idx(int i) {
  return static_cast<std::size_t>(i);
}

}  // namespace

StandardisedX standardise(std::span<const double> x, int nobs, int nvar) {
  const std::size_t n = idx(nobs);
  auto at = [&](int i, int j) { return x[idx(j - 1) * n + idx(i - 1)]; };
  StandardisedX out;
  // Test the values themselves: rounding can leave a tiny positive computed variance for
  // a constant column, and dividing by it would turn every result into noise.
  for (int j = 1; j <= nvar && out.constant_column == 0; ++j) {
    const double first = at(1, j);
    bool constant = true;
    for (int i = 2; i <= nobs && constant; ++i) constant = at(i, j) == first;
    if (constant) out.constant_column = j;
  }
  if (out.constant_column != 0) return out;
  out.x.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n * idx(nvar)));
  out.mean.resize(idx(nvar));
  out.sd.resize(idx(nvar));
  for (int j = 1; j <= nvar; ++j) {
    double sum = 0.0;
    for (int i = 1; i <= nobs; ++i) sum += at(i, j);
    const double m = sum / nobs;
    double ss = 0.0;
    for (int i = 1; i <= nobs; ++i) ss += (at(i, j) - m) * (at(i, j) - m);
    const double sd = std::sqrt(ss / nobs);
    out.mean[idx(j - 1)] = m;
    out.sd[idx(j - 1)] = sd;
    for (int i = 1; i <= nobs; ++i) {
      double& e = out.x[idx(j - 1) * n + idx(i - 1)];
      e = (e - m) / sd;
    }
  }
  return out;
}

void to_data_scale(std::span<double> b, const ParamLayout& l, std::span<const double> mean,
                   std::span<const double> sd) {
  const std::size_t c0 = l.constant();
  for (std::size_t j = 1; j <= mean.size(); ++j) {
    double& coef = b[c0 + j];
    coef /= sd[j - 1];
    b[c0] -= coef * mean[j - 1];
  }
}

std::vector<double> get_startb(const ParamLayout& l, std::size_t npar, std::span<const double> y,
                               std::span<const double> ygroup, std::span<const double> x) {
  const std::size_t n = y.size();
  const int k = static_cast<int>(n == 0 ? 0 : x.size() / n);
  const int ncol = k + 2;

  // Linear probability model of y - 0.5 on (ygroup, 1, x).
  std::vector<double> reg(n * idx(ncol));
  std::copy(ygroup.begin(), ygroup.begin() + static_cast<std::ptrdiff_t>(n), reg.begin());
  std::fill(reg.begin() + static_cast<std::ptrdiff_t>(n),
            reg.begin() + static_cast<std::ptrdiff_t>(2 * n), 1.0);
  std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n * idx(k)),
            reg.begin() + static_cast<std::ptrdiff_t>(2 * n));
  std::vector<double> dep(n);
  double ysum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    dep[i] = y[i] - 0.5;
    ysum += y[i];
  }
  const std::vector<double> c = olsd(reg, static_cast<int>(n), ncol, dep);

  // Probit scale: the normal density at the quantile of the share of ones.
  const double ybar = ysum / static_cast<double>(n);
  const double s = pdfnd0(cdfinvn0d(ybar));

  // Half the ygroup coefficient is gamma's start (when gamma is estimated); the constant and
  // the coefficients go to theirs.
  std::vector<double> start(npar, 0.0);
  if (l.gamma_estimated) start[l.gamma()] = c[0] / s * 0.5;
  start[l.constant()] = c[1] / s;
  for (int h = 1; h <= k; ++h) start[l.coefficient(h)] = c[idx(h + 1)] / s;
  start[l.rho_x()] = 0.2;
  if (l.rho_e_estimated) start[l.rho_e()] = 0.2;
  return start;
}

double overall_reporting_rate(std::span<const double> y, std::span<const double> ygroup) {
  double ysum = 0.0, ygsum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    ysum += y[i];
    ygsum += ygroup[i];
  }
  return ysum / ygsum;
}

GroupReportingRates group_reporting_rates(std::span<const double> y, std::span<const double> ygroup,
                                          std::span<const double> x, int nobs, int nfixed) {
  const int ncol = nfixed + 1;
  std::vector<double> z(idx(nobs) * idx(ncol));
  std::fill(z.begin(), z.begin() + nobs, 1.0);
  std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(idx(nobs) * idx(nfixed)),
            z.begin() + nobs);
  GroupReportingRates out;
  out.self_means = olsd(z, nobs, ncol, y);
  out.peer_means = olsd(z, nobs, ncol, ygroup);
  out.rates.resize(idx(nobs));
  for (int i = 0; i < nobs; ++i) {
    double self = 0.0, peer = 0.0;
    for (int j = 0; j < ncol; ++j) {
      const double zij = z[idx(j) * idx(nobs) + idx(i)];
      self += zij * out.self_means[idx(j)];
      peer += zij * out.peer_means[idx(j)];
    }
    // Fitted values are group means of fractions of at most ten friends, so a genuine
    // positive one is far above rounding noise.
    if (!(peer > 1e-12)) {
      out.nonpositive = i + 1;
      return out;
    }
    out.rates[idx(i)] = self / peer;
  }
  return out;
}

}  // namespace norv
