#pragma once
// The annealer's progress report in the log: prtvec for vectors and prt1 ... prt10 for the
// fixed reports. logfile is the path of the log; each printer appends one group of records
// to it and writes nothing when it cannot be opened. Objective values are f (minimised)
// unless a parameter says otherwise.
#include <span>
#include <string>

#include "estimation/simann.h"

namespace norv {

// prtvec: the first n elements of v under the heading name, ten numbers a record.
void prtvec(const std::string& logfile, std::span<const double> v, int n, const std::string& name);
// prt1: the start is outside the box.
void prt1(const std::string& logfile);
// prt2: the start of the run, its point x and f there.
void prt2(const std::string& logfile, std::span<const double> x, double f);
// prt3: a trial coordinate left the box and was redrawn inside it (xp the trial after the
// redraw, x the current point, f there).
void prt3(const std::string& logfile, std::span<const double> xp, std::span<const double> x,
          double f);
// prt4: a trial evaluated (xp the trial, fp there; x the current point, f there).
void prt4(const std::string& logfile, std::span<const double> xp, std::span<const double> x,
          double fp, double f);
// prt5: the evaluation limit was reached.
void prt5(const std::string& logfile);
// prt6: a worse point accepted.
void prt6(const std::string& logfile);
// prt7: a worse point rejected.
void prt7(const std::string& logfile);
// prt8: the report after a step-length adjustment; hbest is the best value of the negated
// objective (the log-likelihood at the best point).
void prt8(const std::string& logfile, std::span<const double> vm, std::span<const double> xopt,
          std::span<const double> x, double hbest);
// prt9: the end-of-temperature report: temperature t, the best point xopt and its f, the
// stage's moves, the step lengths vm.
void prt9(const std::string& logfile, double t, std::span<const double> xopt,
          std::span<const double> vm, double fbest, const SaStageCounts& moves);
// prt10: the annealing met its stopping rule.
void prt10(const std::string& logfile);

}  // namespace norv
