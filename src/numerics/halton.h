#pragma once
// Randomly shifted Halton draws. Matrices are n x d, column by column: h[(j-1)*n + (i-1)].
#include <vector>

namespace norv {

std::vector<int> find_primes(int n);
std::vector<double> halton_sequence(int n, int s);
std::vector<double> hmat(int n, int d);
std::vector<double> rhalt(int n, int d, double r);

}  // namespace norv
