#pragma once
// The table beside the results file, for other tools (R, Stata, pandas): <results name>.csv,
// a header and one row per results row, LF line ends. Parameters are the columns between
// loglik and converged, each with its standard errors and its flag against its limits:
//   mode,step,replication,bound,gamma_bound,above_search_top,fixed_gamma,fixed_rho_e,loglik,
//   <p>,<p>_se,<p>_se_robust,<p>_se_sim,<p>_se_total,<p>_limit ... ,converged,reason,
//   gradient_norm,predicted_gain,lr_test,lr_loglik_restricted,lr_statistic,lr_pvalue,nsim,
//   simulator,rule,seed,evaluations,seconds
// An empty field is a value that is not available (not estimated, not computed). _limit is
// at_lower or at_upper for a parameter at a limit of the likelihood (its standard errors
// empty, the others' computed with it held there), near_lower or near_upper for one whose
// 95% interval is clipped at a limit, empty otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "run/freeformat.h"

namespace norv {

struct CsvRow {
  std::string mode;  // point, bounds, plot, interval, bootstrap
  int step = 1;
  int replication = 1;
  std::string bound;  // lower or upper (bounds, plot)
  std::optional<double> gamma_bound;
  bool above_search_top = false;
  std::optional<double> fixed_gamma, fixed_rho_e, loglik;
  std::vector<std::optional<double>> value, se, se_robust;  // one per parameter column
  std::vector<std::optional<double>> se_sim, se_total;      // the draws' noise, and the total
  std::vector<std::string> limit;                           // the _limit flags
  std::optional<bool> converged;
  std::string reason;
  std::optional<double> gradient_norm, predicted_gain;
  int nsim = 0;
  SimulatorType simulator = SimulatorType::ghk;
  EquilibriumType rule = EquilibriumType::low;
  std::uint64_t seed = 0;
  long evaluations = 0;
  double seconds = 0.0;
  std::string lr_test;  // the parameter the likelihood-ratio test holds at its limit
  std::optional<double> lr_loglik_restricted, lr_statistic, lr_pvalue;
};

std::string csv_path(const std::string& results_path);
// The fields of one line of the table (without its line end), quoted fields unquoted.
std::vector<std::string> csv_fields(const std::string& line);
std::string csv_header(const std::vector<std::string>& parameter_names);
std::string csv_line(const CsvRow& row);

// "" when the table can take rows of these columns (it is absent, empty, or has this
// header); else the message of the stop.
std::string csv_header_problem(const std::string& path,
                               const std::vector<std::string>& parameter_names);

// Appends the row (with the header first when the table is new or empty), whole or not at
// all and synced, as the results file's rows are.
WriteOutcome append_csv_row(const std::string& path,
                            const std::vector<std::string>& parameter_names, const CsvRow& row);

}  // namespace norv
