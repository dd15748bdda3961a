// Compiled with the other version's headers and with its namespace renamed (see
// CMakeLists.txt): the bridge from bench_baseline to its LikelihoodEvaluator.
#include "baseline.h"
#include "model/loglik.h"

namespace bench_baseline {

struct Evaluator::Impl {
  explicit Impl(const Inputs& in)
      : sample{in.nobs,           in.nvar,     in.numagg, in.x,    in.y,
               in.reporting_rate, in.nfriends, in.yint,   in.ygint},
        draws{in.u, in.maxgroupsize, in.nsim},
        ev(options(in), sample, draws) {}
  static norv::ModelOptions options(const Inputs& in) {
    norv::ModelOptions o;
    o.layout.rho_e_estimated = in.rho_e_estimated;
    o.layout.gamma_estimated = in.gamma_estimated;
    o.layout.nvar = in.nvar;
    // A letter in older versions, an enum of the same letters in newer ones.
    o.simulator_type = static_cast<decltype(o.simulator_type)>(in.simulator_type);
    o.rule = static_cast<norv::Selection>(in.rule);
    o.correct_underreporting = in.correct_underreporting;
    return o;
  }
  norv::Sample sample;
  norv::DrawSet draws;
  norv::LikelihoodEvaluator ev;
};

Evaluator::Evaluator(const Inputs& in) : impl_(std::make_unique<Impl>(in)) {}
Evaluator::~Evaluator() = default;
double Evaluator::operator()(std::span<const double> b) {
  return impl_->ev(b);
}

}  // namespace bench_baseline
