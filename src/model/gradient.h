#pragma once
#include <functional>
#include <span>

namespace norv {

using Objective = std::function<double(std::span<const double>)>;

// Forward-difference gradient of the objective at b, whose value f0 the caller knows.
void dloglikelihood(const Objective& f, std::span<const double> b, double f0,
                    std::span<double> grad);

}  // namespace norv
