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
// ier: 0 normal end, 1 evaluation limit, 2 start outside the box, 3 temperature not positive.
void sa(RunState& st, std::vector<double>& x, double rt, double eps, int ns, int nt, int nhist,
        int maxevl, std::span<const double> lb, std::span<const double> ub,
        std::span<const double> vmfactor, int report_level, double& t, std::vector<double>& xbest,
        double& fbest, SaResult& result, const Objective& f);

// The acceptance function: exp(r), capped at 3.69e75 above 174 and 0 below -180.
double exprep(double r);

// The progress printers. logfile is the path of the log; each printer appends to it and
// writes nothing when it cannot be opened. Objective values are f (minimised) unless a
// parameter says otherwise.
void prtvec(const std::string& logfile, std::span<const double> v, int n, const std::string& name);
void prt1(const std::string& logfile);
void prt2(const std::string& logfile, std::span<const double> x, double f);
void prt3(const std::string& logfile, std::span<const double> xp, std::span<const double> x,
          double f);
void prt4(const std::string& logfile, std::span<const double> xp, std::span<const double> x,
          double fp, double f);
void prt5(const std::string& logfile);
void prt6(const std::string& logfile);
void prt7(const std::string& logfile);
// hbest is the best value of the negated objective (the log-likelihood at the best point).
void prt8(const std::string& logfile, std::span<const double> vm, std::span<const double> xopt,
          std::span<const double> x, double hbest);
void prt9(const std::string& logfile, double t, std::span<const double> xopt,
          std::span<const double> vm, double fbest, int nup, int ndown, int nrej, int nout,
          int nnew);
void prt10(const std::string& logfile);

}  // namespace norv
