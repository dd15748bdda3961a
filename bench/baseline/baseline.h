#pragma once
// The likelihood of another version of the program (the landed main, say), compiled into
// the benchmark in a namespace of its own, so that one process times both versions on the
// same inputs. Only standard types cross this interface.
#include <cstddef>
#include <memory>
#include <span>

namespace bench_baseline {

struct Inputs {
  int nobs = 0, nvar = 0, numagg = 0, maxgroupsize = 0, nsim = 0;
  std::span<const double> x, y, reporting_rate, u;
  std::span<const int> nfriends, yint, ygint;
  bool rho_e_estimated = true, gamma_estimated = true;
  char simulator_type = 'G';
  int rule = 0;  // the order of the Selection enumeration: low, high, random, lower, upper
  bool correct_underreporting = false;
};

class Evaluator {
 public:
  explicit Evaluator(const Inputs& in);
  ~Evaluator();
  double operator()(std::span<const double> b);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench_baseline
