#pragma once
#include <span>
#include <string>
#include <vector>

#include "model/gradient.h"
#include "run/state.h"

namespace norv {

struct SaResult {
  int naccepted = 0;
  int nevals = 0;
  int nout = 0;
  int ier = 0;
};

// Simulated annealing over the box [lb, ub]; minimises f. xbest/fbest are in/out.
void sa(RunState& st, std::vector<double>& x, double rt, double eps, int ns, int nt, int nhist,
        int maxevl, std::span<const double> lb, std::span<const double> ub,
        std::span<const double> vmfactor, int report_level, double& t, std::vector<double>& xbest,
        double& fbest, SaResult& result, const Objective& f);

double exprep(double r);

void prtvec(const std::string& logfile, std::span<const double> v, int n, const std::string& name);

}  // namespace norv
