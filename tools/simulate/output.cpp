/*
 * Builds the text of a simulated data set, its settings, its random draws and the annealing
 * tuning, and writes such text to disk. Each builder returns a whole file as one string and only
 * write_file touches the disk. Observations are rounded to ten decimals, while real settings and
 * draws keep their exact value. No state is shared between calls, so the builders can run in any
 * order.
 */
#include "output.h"

#include <charconv>
#include <cstdio>
#include <fstream>

#include "sim_random.h"

namespace norv::sim {
namespace {

// Relies on write_file's binary mode: a text-mode stream on Windows would turn this into CR CR LF.
constexpr const char* kEol = "\r\n";

std::string fixed10(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", x);
  return buf;
}

void labelled(std::string& out, const std::string& label, const std::string& value) {
  out += label;
  out += kEol;
  out += value;
  out += kEol;
}

std::string logical(bool b) {
  return b ? "T" : "F";
}

}  // namespace

std::string real_text(double x) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x);
  // to_chars writes no terminating null, so the end pointer sets the length. In the test below, e
  // spares text such as 1e+20 and n spares inf and nan.
  std::string s(buf, res.ptr);
  // Keep it a real to the eye (and to any reader): 1 -> 1.0.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string data_file_text(const std::vector<Observation>& data, bool with_friends) {
  std::string out;
  // Only a size estimate, 60 bytes per record with two variables; the string still grows if
  // records run longer.
  out.reserve(data.size() * (30 + (data.empty() ? 0 : data[0].x.size() * 15)));
  for (const auto& obs : data) {
    // The cast avoids integer division: 2 of 3 friends gives 0.6666666667. Without friends the
    // share is 0, not 0/0.
    const double share =
        obs.nfriends > 0 ? static_cast<double>(obs.friends_choosing) / obs.nfriends : 0.0;
    out += std::to_string(obs.y);
    out += ' ';
    out += fixed10(share);
    if (with_friends) {
      out += ' ';
      out += std::to_string(obs.nfriends);
    }
    for (double v : obs.x) {
      // The minus sign takes the place of the second blank, so 0.5 and -0.5 both fill 14
      // characters.
      out += v < 0.0 ? " " : "  ";
      out += fixed10(v);
    }
    out += kEol;
  }
  return out;
}

std::string parm_file_text(const Model& m, const ParmSettings& s, int maxgroupsize,
                           const std::string& first_label) {
  std::string out;
  out += first_label;
  out += kEol;
  labelled(out, "maxgroupsize: largest group size; 0 = number of friends read from the data file",
           std::to_string(maxgroupsize));
  labelled(out, "nvar: number of explanatory variables", std::to_string(m.nvar));
  labelled(out, "nobs: number of observations", std::to_string(m.nobs));
  labelled(out, "numagg: number of aggregate variables (the first columns)",
           std::to_string(m.numagg));
  labelled(out, "nsim: number of simulation draws", std::to_string(s.nsim));
  labelled(out, "number of DFP searches; 0 = simulated annealing", std::to_string(s.searches));
  // The count-and-character constructor writes the letter itself; std::to_string would write its
  // character code.
  labelled(out, "simulator_type: G = GHK; H = GHK-CFS hybrid", std::string(1, s.simulator));
  labelled(out, "equilibrium_type: L low; H high; R random; B bounds; M lower bound; P plot",
           std::string(1, s.rule));
  labelled(out, "correct_underreporting: T or F", logical(s.underreporting));
  labelled(out, "bootstrap: T or F", logical(s.bootstrap));
  labelled(out, "load_draws: read the draws and the bootstrap sample from files; T or F",
           logical(s.load_draws));
  labelled(out, "rho_type: X = rho_e equal to rho_x; E estimated; F fixed; I interval",
           std::string(1, s.rho_type));
  labelled(out, "fixed_rho: value of rho_e when fixed", real_text(s.fixed_rho));
  labelled(out, "fix_gamma: T or F", logical(s.fix_gamma));
  labelled(out, "fixed_gamma: value of gamma when fixed", real_text(s.fixed_gamma));
  labelled(out, "datafile: name of the data file", s.datafile);
  labelled(out, "logfile: name of the log file", s.logfile);
  labelled(out, "resultfile: name of the results file", s.resultfile);
  labelled(out, "ufile: name of the file of draws", s.ufile);
  // This label spans two records, so the file name is the third: 1 title, 20 pairs and these 3
  // make 44.
  out += "bootfile: name of the file of bootstrap row numbers";
  out += kEol;
  labelled(out, "used only when bootstrap is T", s.bootfile);
  labelled(out, "fixedeffects: number of fixed effects; at most numagg",
           std::to_string(s.fixedeffects));
  return out;
}

std::string draws_file_text(int nsim, int maxgroupsize, std::uint64_t seed) {
  // A stream of its own, so that asking for the draws leaves the data unchanged.
  SplitMix64 rng(seed ^ 0xD1B54A32D192ED03ULL);
  std::string out;
  // Draws are taken record by record, so a larger nsim only appends records, while another
  // maxgroupsize shifts the values from the second record on.
  for (int j = 0; j < nsim; ++j) {
    for (int k = 0; k < maxgroupsize; ++k) {
      out += ' ';
      // Exact text keeps a tiny draw above 0, where ten decimals could round it to 0.
      out += real_text(rng.uniform());
    }
    out += kEol;
  }
  return out;
}

std::string parmsa_file_text() {
  return "NORV annealing tuning written by norv-simulate\r\n"
         "ns: trials per coordinate before the step lengths are adjusted\r\n10\r\n"
         "nt: step-length adjustments per temperature\r\n10\r\n"
         "t: starting temperature\r\n20.0\r\n"
         "rt: factor of each temperature reduction\r\n0.5\r\n"
         "eps: tolerance of the stopping rule\r\n0.01\r\n";
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f << text;
  // Closing flushes the buffer, so a late failure such as a full disk still shows in the state
  // returned.
  f.close();
  return static_cast<bool>(f);
}

}  // namespace norv::sim
