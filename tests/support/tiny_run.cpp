/*
 * Generates the input files of a small run from the settings and seed in a TinyRun. write_inputs
 * writes the parameter text, the data and, if asked for, the draws; each text comes from a
 * TestRandom seeded afresh, so equal settings give equal files.
 */
#include "support/tiny_run.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "support/files.h"

namespace norv_test {

double TestRandom::uniform() {
  // Takes the top 53 bits, as many as a double holds, over 2^53. The added half keeps the result
  // above 0, which the logarithm in normal() needs.
  return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;
}

// Uses two uniforms for each value and drops the pair's second normal, so the only state is s_.
double TestRandom::normal() {
  const double u1 = uniform(), u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::uint64_t TestRandom::next() {
  std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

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
  // The friends are the group without its first member. This is also the divisor of their share,
  // hence at least two to a group: with three, one friend choosing 1 gives 0.5.
  const int nfr = maxgroupsize - 1;
  for (int i = 0; i < nobs; ++i) {
    // The order of the draws fixes the data: the shock, then x and noise for each member, then the
    // further variables. Changing it changes every generated file.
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
    for (int k = 1; k < nvar; ++k) xs[static_cast<std::size_t>(k)] = r.normal();
    o << own << " " << static_cast<double>(ones) / nfr;
    for (double x : xs) o << " " << x;
    o << "\r\n";
  }
  return o.str();
}

std::string draws_text(const TinyRun& run) {
  const int maxgroupsize = std::stoi(run.parm.maxgroupsize);
  const int nsim = std::stoi(run.parm.nsim);
  // A seed apart from the data's, 87112 for the default 11, gives the draws their own stream.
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
