#pragma once
#include <functional>
#include <span>
#include <vector>

#include "model/gradient.h"
#include "run/state.h"

namespace norv {

using Gradient = std::function<void(std::span<const double> b, double f0, std::span<double> g)>;

void dfpd(RunState& st, std::vector<double>& p, double& fret, const Objective& f,
          const Gradient& gradient);
void linmib(std::span<const double> p, double fp, std::span<const double> xi,
            std::vector<double>& pnew, double& fret, const Objective& f);

void unit_matrixd(std::span<double> m, int rows, int cols);
std::vector<double> outerprodd(std::span<const double> a, std::span<const double> b);
double vabsd(std::span<const double> v);
// Single-precision companions (no caller in the program).
void unit_matrixs(std::span<float> m, int rows, int cols);
std::vector<float> outerprods(std::span<const float> a, std::span<const float> b);
float vabss(std::span<const float> v);

}  // namespace norv
