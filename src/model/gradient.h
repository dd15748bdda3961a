#pragma once
#include <functional>
#include <span>
#include <vector>

namespace norv {

using Objective = std::function<double(std::span<const double>)>;
// The objective at several points at once: values[k] = f(points[k]) (the likelihood's batch
// evaluation, whose threads share out all the points' observations together).
using BatchObjective =
    std::function<void(std::span<const std::vector<double>> points, std::span<double> values)>;

// Forward-difference gradient of the objective at b, whose value f0 the caller knows: the
// npar perturbed points evaluated in one batch, point j being b with coordinate j moved.
void dloglikelihood(const BatchObjective& f, std::span<const double> b, double f0,
                    std::span<double> grad);
// The same with the points evaluated one after the other, in order.
void dloglikelihood(const Objective& f, std::span<const double> b, double f0,
                    std::span<double> grad);

}  // namespace norv
