#pragma once
// What the optimisers minimise, as callables: the objective at a point, at several points at
// once, and its gradient. The likelihood is one such objective; the optimisers know it only
// through these. And what an optimiser's observer answers at the end of each of its steps.
#include <functional>
#include <span>
#include <vector>

namespace norv {

// The objective at b.
using Objective = std::function<double(std::span<const double> b)>;
// The objective at several points at once: values[k] = f(points[k]) (the likelihood's batch
// evaluation, whose threads share out all the points' observations together).
using BatchObjective =
    std::function<void(std::span<const std::vector<double>> points, std::span<double> values)>;
// The objective's gradient at b, into g, given its value f0 there (so that it need not be
// evaluated again).
using Gradient = std::function<void(std::span<const double> b, double f0, std::span<double> g)>;

// An observer's answer at a step of a search: go on, or stop the search there (its result's
// status then says it was stopped so).
enum class ObserverReply { proceed, stop };

}  // namespace norv
