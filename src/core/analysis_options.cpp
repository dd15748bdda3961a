/*
 * Joins the options that are set, each led by a space, then drops the first space.
 */
#include "core/analysis_options.h"

namespace norv {

std::string options_text(const AnalysisOptions& o) {
  std::string s;
  if (o.literal) s += " --literal";
  if (o.lr_test_gamma) s += " --lr-test gamma";
  if (o.draw_sets > 0) s += " --simulation-error " + std::to_string(o.draw_sets);
  return s.empty() ? "none" : s.substr(1);
}

}  // namespace norv
