#pragma once
// The summary at the end of a bootstrap series, from the series' rows in the results table:
// per parameter the estimate on the original sample (where the table has one), the bootstrap
// standard error, the normal and the percentile 95% intervals and the number of
// replications, by the arithmetic of norv-replicate's summary.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/state.h"

namespace norv {

// What a series says of one parameter: over the replicates that are finite numbers, their
// standard deviation (divisor n - 1) as the standard error, the normal interval original
// -+ z se (none without an original estimate or below two replicates) and the percentile
// interval (the (n+1)p-th order statistic, interpolated between neighbours and held at the
// smallest or largest value outside 1..n).
struct BootstrapStats {
  std::optional<double> estimate, se, normal_lo, normal_hi, pct_lo, pct_hi;
  std::size_t n = 0;
};
BootstrapStats bootstrap_stats(std::optional<double> original, std::vector<double> replicates);

// The (n+1)p-th order statistic of the sorted values, as above; none for no values.
std::optional<double> bootstrap_quantile(const std::vector<double>& sorted, double p);

// The summary of the series whose rows begin in the table at series.table_start (seed: the
// run's); the table's columns are those of the settings and the sample's variable names.
std::string bootstrap_summary(const Settings& s, const SampleData& data, const Series& series,
                              std::uint64_t seed);

}  // namespace norv
