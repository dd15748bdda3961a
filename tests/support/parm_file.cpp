/*
 * Turns the strings held in a Parm into the text of a parameter file. A test takes the defaults or
 * the set from echo_reference(), changes single fields and calls text(), which places the fields
 * between fixed label lines and joins them. Nothing is parsed or checked on the way, so a
 * malformed value reaches the file as it stands.
 */
#include "support/parm_file.h"

#include <cstddef>
#include <vector>

namespace norv_test {

// Replaces eight of the in-class defaults; the other fields, such as equilibrium and the file
// names, stay as declared.
Parm Parm::echo_reference() {
  Parm p;
  p.maxgroupsize = "4";
  p.nvar = "3";
  p.nobs = "100";
  p.numagg = "1";
  p.nsim = "50";
  p.nrestarts = "2";
  p.simulator = "GHK";
  p.fixed_rho = "0.5";
  return p;
}

// The order of this list is the file's layout. The title is record 1, so maxgroupsize is record 3
// and a value follows at every second record up to ufile at 39. The bootstrap name has two label
// lines, which puts bootfile at 42 and fixedeffects at 44.
std::string Parm::text() const {
  const std::vector<std::string> lines = {"NORV parameter file",
                                          "Largest group size (0: from data)",
                                          maxgroupsize,
                                          "Number of explanatory variables",
                                          nvar,
                                          "Number of observations",
                                          nobs,
                                          "Number of aggregate variables",
                                          numagg,
                                          "Number of simulation draws",
                                          nsim,
                                          "Number of DFP searches (0: annealing)",
                                          nrestarts,
                                          "Simulator (G or H)",
                                          simulator,
                                          "Equilibrium type (L H R B M P)",
                                          equilibrium,
                                          "Underreporting correction",
                                          underreporting,
                                          "Bootstrap",
                                          bootstrap,
                                          "Load draws",
                                          load_draws,
                                          "rho type (X E F I)",
                                          rho_type,
                                          "Fixed rho",
                                          fixed_rho,
                                          "Fix gamma",
                                          fix_gamma,
                                          "Fixed gamma",
                                          fixed_gamma,
                                          "Data file",
                                          datafile,
                                          "Log file",
                                          logfile,
                                          "Results file",
                                          resultfile,
                                          "Draws file",
                                          ufile,
                                          "Bootstrap sample",
                                          "file name",
                                          bootfile,
                                          "Fixed effects",
                                          fixedeffects};
  std::string out;
  // With records = 3 the text ends right after maxgroupsize; zero or less gives an empty text, and
  // the second bound keeps a count above 44 inside the list.
  for (int i = 0; i < records && i < static_cast<int>(lines.size()); ++i) {
    out += lines[static_cast<std::size_t>(i)] + "\r\n";
  }
  return out;
}

}  // namespace norv_test
