#pragma once
// What the command line asks of an analysis beyond parm.dat: the specified searches'
// result kept as it is, a likelihood-ratio test of no peer effect, the draws' own noise in
// the standard errors. A checkpoint keeps them, so that a resumed run finishes what it
// started.
#include <string>

namespace norv {

struct AnalysisOptions {
  // --literal: every estimate is the specified searches' result, not polished to the
  // maximum by the Newton steps that follow them otherwise.
  bool literal = false;
  // --lr-test gamma: the point estimate also with gamma held at its limit 0.001, and the
  // likelihood-ratio statistic of the two.
  bool lr_test_gamma = false;
  // --simulation-error K: K further draw sets (2 to kMaxDrawSets) re-estimate the point
  // estimate, whose spread is the draws' own standard error; 0 none.
  int draw_sets = 0;

  bool operator==(const AnalysisOptions&) const = default;
};

// The options as the command line gives them ("--literal --lr-test gamma"), or "none".
std::string options_text(const AnalysisOptions& o);

inline constexpr int kDefaultDrawSets = 10;  // --simulation-error without a number
inline constexpr int kMaxDrawSets = 1000;

}  // namespace norv
