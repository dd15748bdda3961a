#pragma once
// Dense matrices stored column by column (first index fastest), n x n unless stated.
#include <span>
#include <vector>

namespace norv {

// Upper-triangular U with U^T U = a; reads only the diagonal and strict lower triangle.
std::vector<double> chold(std::span<const double> a, int n);
// Single precision, kept for the library's surface (no caller in the program).
std::vector<float> chols(std::span<const float> a, int n);
// In-place inverse by Gauss-Jordan elimination with full pivoting; "Singular matrix" stop.
void inversed(std::span<double> a, int n);
void swap(std::span<double> a, std::span<double> b);
std::vector<double> outerprod(std::span<const double> a, std::span<const double> b);
std::vector<bool> outerand(const std::vector<bool>& a, const std::vector<bool>& b);

}  // namespace norv
