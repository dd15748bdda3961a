#pragma once
// The objective's gradient by forward differences (dloglikelihood).
#include <span>

#include "core/objective.h"

namespace norv {

// Forward-difference gradient of the objective at b, whose value f0 the caller knows: the
// npar perturbed points evaluated in one batch, point j being b with coordinate j moved.
void dloglikelihood(const BatchObjective& f, std::span<const double> b, double f0,
                    std::span<double> grad);
// The same with the points evaluated one after the other, in order.
void dloglikelihood(const Objective& f, std::span<const double> b, double f0,
                    std::span<double> grad);

}  // namespace norv
