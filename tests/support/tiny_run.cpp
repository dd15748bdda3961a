/*
 * Builds the parameter, data and draws texts of one run and writes them to a directory. The text
 * functions parse sizes out of the same Parm strings and seed a generator of their own, so they
 * can be called in either order, again and again, with the same result.
 */
#include "support/tiny_run.h"

#include <sstream>
#include <vector>

#include "support/files.h"

namespace norv_test {

TinyRun::TinyRun() {
  parm.maxgroupsize = "3";
  parm.nvar = "1";
  parm.nobs = "30";
  parm.numagg = "0";
  parm.nsim = "5";
  parm.nrestarts = "1";
  parm.simulator = "H";
  parm.equilibrium = "L";
  parm.load_draws = "T";
  parm.fixed_rho = "0";
  parm.fixed_gamma = "0";
  parm.resultfile = "results.out";
  parm.ufile = "draws.dat";
}

std::string data_text(const TinyRun& run) {
  const int maxgroupsize = std::stoi(run.parm.maxgroupsize);
  const int nvar = std::stoi(run.parm.nvar);
  const int nobs = std::stoi(run.parm.nobs);
  TestRandom r(run.seed);
  std::ostringstream o;
  o.precision(17);
  // Friends are the group without its first member; maxgroupsize 3 gives 2, so the share is 0, 0.5
  // or 1.
  const int nfr = maxgroupsize - 1;
  for (int i = 0; i < nobs; ++i) {
    const double c = run.common_sd * r.normal();
    std::vector<double> xs(static_cast<std::size_t>(nvar));
    int own = 0, ones = 0;
    for (int j = 0; j <= nfr; ++j) {
      const double x = r.normal();
      const int choice = 0.3 + 0.8 * x + c + r.normal() > 0.0 ? 1 : 0;
      if (j == 0) {
        own = choice;
        xs[0] = x;
      } else {
        ones += choice;
      }
    }
    // These stay out of the choice above, so they have no effect on the outcome.
    for (int k = 1; k < nvar; ++k) xs[static_cast<std::size_t>(k)] = r.normal();
    o << own << " " << static_cast<double>(ones) / nfr;
    if (run.friends_column) o << " " << nfr;
    for (double x : xs) o << " " << x;
    o << "\r\n";
  }
  return o.str();
}

std::string draws_text(const TinyRun& run) {
  const int maxgroupsize = std::stoi(run.parm.maxgroupsize);
  const int nsim = std::stoi(run.parm.nsim);
  // Seed 11 becomes 87112 here, so the draws do not repeat the data's random stream.
  TestRandom r(run.seed * 7919 + 3);
  std::ostringstream o;
  o.precision(17);
  for (int j = 0; j < nsim; ++j) {
    for (int k = 0; k < maxgroupsize; ++k) o << " " << r.uniform();
    o << "\r\n";
  }
  return o.str();
}

void write_inputs(const fs::path& dir, const TinyRun& run) {
  write_file(dir / "parm.dat", run.parm.text());
  write_file(dir / run.parm.datafile, data_text(run));
  if (run.parm.load_draws == "T") write_file(dir / run.parm.ufile, draws_text(run));
}

}  // namespace norv_test
