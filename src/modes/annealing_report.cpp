/*
 * Turns the annealer's events into groups of log records. Each printer builds its records in
 * memory and hands them to append_log through put; vectors go through prtvec, which breaks them
 * into rows of ten. No state is kept between calls, so a report shows just what the caller passes
 * in. A report that mixes vectors and scalars makes several appends in a row, and the order of
 * those calls is the order of its blocks in the log.
 */
#include "modes/annealing_report.h"

#include <cstddef>

#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

namespace {

// The result of append_log is dropped here, so a failed write neither stops the annealing nor
// reaches the caller.
void put(const std::string& logfile, const std::vector<Record>& records) {
  append_log(logfile, records);
}

void put_text(const std::string& logfile, const char* text) {
  put(logfile, {Record().text(text)});
}

int size_of(std::span<const double> v) {
  return static_cast<int>(v.size());
}

}  // namespace

// n must lie between 0 and v.size(): first and subspan do not check their ranges.
void prtvec(const std::string& logfile, std::span<const double> v, int n, const std::string& name) {
  std::vector<Record> records;
  records.push_back(Record().text(name));
  const auto count = static_cast<std::size_t>(n);
  if (n <= 10) {
    records.push_back(Record().reals(v.first(count)));
  } else {
    // With n = 23, full is 2: elements 0-9 and 10-19 fill two records, and the remaining three go
    // into the last one.
    const std::size_t full = count / 10;
    for (std::size_t i = 0; i < full; ++i) records.push_back(Record().reals(v.subspan(10 * i, 10)));
    // Added even when nothing remains: n = 20 gives two rows of ten and then a record without
    // numbers.
    records.push_back(Record().reals(v.subspan(10 * full, count - 10 * full)));
  }
  put(logfile, records);
}

void prt1(const std::string& logfile) {
  put(logfile, {Record().text("  THE STARTING VALUE (X) IS OUTSIDE THE BOUNDS "),
                Record().text("  (LB AND UB). EXECUTION TERMINATED WITHOUT ANY"),
                Record().text("  OPTIMIZATION. RESPECIFY X, UB OR LB SO THAT  "),
                Record().text("  LB(I) < X(I) < UB(I), I = 1, N. ")});
}

void prt2(const std::string& logfile, std::span<const double> x, double f) {
  prtvec(logfile, x, size_of(x), "INITIAL X");
  put(logfile, {Record().text("  INITIAL F: ").real(f)});
}

void prt3(const std::string& logfile, std::span<const double> xp, std::span<const double> x,
          double f) {
  // The current point is printed before the trial, the reverse of the parameter order; swapping
  // the two spans at a call would mislabel both blocks.
  prtvec(logfile, x, size_of(x), "CURRENT X");
  put(logfile, {Record().text("  CURRENT F: ").real(f)});
  prtvec(logfile, xp, size_of(xp), "TRIAL X");
  put_text(logfile, "  POINT REJECTED SINCE OUT OF BOUNDS");
}

void prt4(const std::string& logfile, std::span<const double> xp, std::span<const double> x,
          double fp, double f) {
  prtvec(logfile, x, size_of(x), "CURRENT X");
  put(logfile, {Record().text("  CURRENT F: ").real(f)});
  prtvec(logfile, xp, size_of(xp), "TRIAL X");
  put(logfile, {Record().text("  RESULTING F: ").real(fp)});
}

void prt5(const std::string& logfile) {
  put(logfile,
      {Record().text("  TOO MANY FUNCTION EVALUATIONS; CONSIDER "),
       Record().text("  INCREASING MAXEVL OR EPS, OR DECREASING "),
       Record().text("  NT OR RT. THESE RESULTS ARE LIKELY TO BE "), Record().text("  POOR.")});
}

void prt6(const std::string& logfile) {
  put_text(logfile, "  THOUGH HIGHER, POINT ACCEPTED");
}

void prt7(const std::string& logfile) {
  put_text(logfile, "  HIGHER POINT REJECTED");
}

void prt8(const std::string& logfile, std::span<const double> vm, std::span<const double> xopt,
          std::span<const double> x, double hbest) {
  put_text(logfile, " INTERMEDIATE RESULTS AFTER STEP LENGTH ADJUSTMENT");
  prtvec(logfile, vm, size_of(vm), "NEW STEP LENGTH (VM)");
  prtvec(logfile, xopt, size_of(xopt), "CURRENT OPTIMAL X");
  // No sign is changed here, so the caller passes the value as it should read in the log.
  put(logfile, {Record().text(" CURRENT OPTIMAL F(X): ").real(hbest)});
  prtvec(logfile, x, size_of(x), "CURRENT X");
}

void prt9(const std::string& logfile, double t, std::span<const double> xopt,
          std::span<const double> vm, double fbest, const SaStageCounts& moves) {
  // Trials out of bounds have their own line but stay out of the total: 40 downhill, 25 accepted
  // and 35 rejected moves make 100, whatever out_of_bounds is.
  const int total = moves.downhill + moves.uphill_accepted + moves.uphill_rejected;
  put(logfile, {Record().text(" INTERMEDIATE RESULTS BEFORE NEXT TEMPERATURE REDUCTION"),
                Record().text("  CURRENT TEMPERATURE:  ").real(t),
                Record().text("  MIN FUNCTION VALUE SO FAR: ").real(fbest),
                Record().text("  TOTAL MOVES:               ").integer(total),
                Record().text("    DOWNHILL:                ").integer(moves.downhill),
                Record().text("    ACCEPTED UPHILL:       ").integer(moves.uphill_accepted),
                Record().text("    REJECTED UPHILL:       ").integer(moves.uphill_rejected),
                Record().text("    OUT OF BOUNDS TRIALS:    ").integer(moves.out_of_bounds),
                Record().text("  NEW MINIMA THIS TEMPERATURE:").integer(moves.new_optima)});
  prtvec(logfile, xopt, size_of(xopt), "CURRENT OPTIMAL X");
  prtvec(logfile, vm, size_of(vm), "STEP LENGTH (VM)");
}

void prt10(const std::string& logfile) {
  put_text(logfile, "  SA ACHIEVED TERMINATION CRITERIA. IER = 0. ");
}

}  // namespace norv
