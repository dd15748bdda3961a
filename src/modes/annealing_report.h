#pragma once
// The annealer's progress report in the log: prtvec for vectors and prt1 ... prt10 for the
// fixed reports. logfile is the path of the log; each printer appends one group of records
// to it and writes nothing when it cannot be opened. Objective values are f (minimised)
// unless a parameter says otherwise.
#include <span>
#include <string>

namespace norv {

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
