#include "estimation/simann.h"

#include <cmath>
#include <cstddef>

#include "numerics/rng.h"
#include "run/checkpoint.h"
#include "run/freeformat.h"
#include "run/logfile.h"

namespace norv {

namespace {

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

double exprep(double r) {
  if (r > 174.0) return 3.69e75;
  if (r < -180.0) return 0.0;
  return std::exp(r);
}

void prtvec(const std::string& logfile, std::span<const double> v, int n, const std::string& name) {
  std::vector<Record> records;
  records.push_back(Record().text(name));
  const auto count = static_cast<std::size_t>(n);
  if (n <= 10) {
    records.push_back(Record().reals(v.first(count)));
  } else {
    const std::size_t full = count / 10;
    for (std::size_t i = 0; i < full; ++i) records.push_back(Record().reals(v.subspan(10 * i, 10)));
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
  put(logfile, {Record().text(" CURRENT OPTIMAL F(X): ").real(hbest)});
  prtvec(logfile, x, size_of(x), "CURRENT X");
}

void prt9(const std::string& logfile, double t, std::span<const double> xopt,
          std::span<const double> vm, double fbest, int nup, int ndown, int nrej, int nout,
          int nnew) {
  put(logfile, {Record().text(" INTERMEDIATE RESULTS BEFORE NEXT TEMPERATURE REDUCTION"),
                Record().text("  CURRENT TEMPERATURE:  ").real(t),
                Record().text("  MIN FUNCTION VALUE SO FAR: ").real(fbest),
                Record().text("  TOTAL MOVES:               ").integer(nup + ndown + nrej),
                Record().text("    DOWNHILL:                ").integer(nup),
                Record().text("    ACCEPTED UPHILL:       ").integer(ndown),
                Record().text("    REJECTED UPHILL:       ").integer(nrej),
                Record().text("    OUT OF BOUNDS TRIALS:    ").integer(nout),
                Record().text("  NEW MINIMA THIS TEMPERATURE:").integer(nnew)});
  prtvec(logfile, xopt, size_of(xopt), "CURRENT OPTIMAL X");
  prtvec(logfile, vm, size_of(vm), "STEP LENGTH (VM)");
}

void prt10(const std::string& logfile) {
  put_text(logfile, "  SA ACHIEVED TERMINATION CRITERIA. IER = 0. ");
}

void sa(RunState& st, std::vector<double>& x, double rt, double eps, int ns, int nt, int nhist,
        int maxevl, std::span<const double> lb, std::span<const double> ub,
        std::span<const double> vmfactor, int report_level, double& t, std::vector<double>& xbest,
        double& fbest, SaResult& result, const Objective& f) {
  const std::string log = file_name(st.g.logfile);
  const std::size_t n = x.size();

  setseed(st.rng);
  xbest = x;
  std::vector<int> nacp(n, 0);
  std::vector<double> fstar(static_cast<std::size_t>(nhist > 0 ? nhist : 1), 1e20);
  std::vector<double> vm(n);
  for (std::size_t i = 0; i < n; ++i) vm[i] = ub[i] - lb[i];
  result.naccepted = 0;
  result.nevals = 0;
  result.nout = 0;

  if (t <= 0.0) {
    put(log, {Record().text("  THE INITIAL TEMPERATURE IS NOT POSITIVE. "),
              Record().text("  RESET THE VARIABLE T. ")});
    result.ier = 3;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] > ub[i] || x[i] < lb[i]) {
      prt1(log);
      result.ier = 2;
      return;
    }
  }

  // The search maximises h = -f.
  double h = -f(x);
  result.nevals = 1;
  double hbest = h;
  fstar[0] = h;
  if (report_level >= 1) prt2(log, x, -h);

  std::vector<double> xp(n);
  for (;;) {
    int nup = 0, ndown = 0, nrej = 0, lnobds = 0, nnew = 0;
    for (int m = 0; m < nt; ++m) {
      for (int j = 0; j < ns; ++j) {
        for (std::size_t k = 0; k < n; ++k) {
          xp = x;
          xp[k] = x[k] + (2.0 * runif0d(st.rng) - 1.0) * vm[k];
          for (std::size_t i = 0; i < n; ++i) {
            if (xp[i] < lb[i] || xp[i] > ub[i]) {
              xp[i] = lb[i] + runif0d(st.rng) * (ub[i] - lb[i]);
              ++lnobds;
              ++result.nout;
              if (report_level >= 3) prt3(log, xp, x, -h);
            }
          }
          const double hp = -f(xp);
          ++result.nevals;
          if (report_level >= 3) prt4(log, xp, x, -hp, -h);
          if (result.nevals >= maxevl) {
            prt5(log);
            fbest = -hbest;
            result.ier = 1;
            return;
          }
          if (hp >= h) {
            if (report_level >= 3) put_text(log, "  POINT ACCEPTED");
            x = xp;
            h = hp;
            ++result.naccepted;
            ++nacp[k];
            ++nup;
            if (hp > hbest) {
              if (report_level >= 3) put_text(log, "  NEW OPTIMUM");
              xbest = xp;
              hbest = hp;
              ++nnew;
            }
          } else {
            const double p = exprep((hp - h) / t);
            const double u = runif0d(st.rng);
            if (p > u) {
              if (report_level >= 3) prt6(log);
              x = xp;
              h = hp;
              ++result.naccepted;
              ++nacp[k];
              ++ndown;
            } else {
              ++nrej;
              if (report_level >= 3) prt7(log);
            }
          }
        }
      }
      // Keep roughly half of the moves along each coordinate accepted.
      for (std::size_t i = 0; i < n; ++i) {
        const double ratio = static_cast<double>(nacp[i]) / static_cast<double>(ns);
        if (ratio > 0.6)
          vm[i] *= 1.0 + vmfactor[i] * (ratio - 0.6) / 0.4;
        else if (ratio < 0.4)
          vm[i] /= 1.0 + vmfactor[i] * (0.4 - ratio) / 0.4;
        if (vm[i] > ub[i] - lb[i]) vm[i] = ub[i] - lb[i];
      }
      if (report_level >= 2) prt8(log, vm, xbest, x, hbest);
      std::fill(nacp.begin(), nacp.end(), 0);
    }

    if (report_level >= 1) prt9(log, t, xbest, vm, -hbest, nup, ndown, nrej, lnobds, nnew);

    fstar[0] = h;
    bool quit = hbest - h <= eps;
    for (double remembered : fstar)
      if (std::fabs(h - remembered) > eps) quit = false;
    if (!quit && hbest > -st.g.dfpstop) {
      put_text(log, "fret < dfpstop");
      quit = true;
    }
    if (quit) {
      x = xbest;
      fbest = -hbest;
      if (report_level >= 1) put_text(log, "  SA ACHIEVED TERMINATION CRITERIA. IER = 0. ");
      result.ier = 0;
      return;
    }

    t *= rt;
    save_sa_checkpoint(st, t, xbest);
    for (std::size_t i = fstar.size() - 1; i >= 1; --i) fstar[i] = fstar[i - 1];
    h = hbest;
    x = xbest;
  }
}

}  // namespace norv
