#pragma once
// Least squares through the normal equations (Cholesky without pivoting).
// X is m x k column by column.
#include <span>
#include <vector>

namespace norv {

std::vector<double> olsd(std::span<const double> X, int m, int k, std::span<const double> y);
std::vector<float> olss(std::span<const float> X, int m, int k, std::span<const float> y);

}  // namespace norv
