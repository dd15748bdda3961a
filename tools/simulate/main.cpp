// norv-simulate: writes a simulated data set and a matching parm.dat.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "dgp.h"
#include "options.h"
#include "output.h"

namespace {

// Expects options that parse_options has completed, since only then does the model hold one
// coefficient per variable. The return value becomes the exit status.
int run(const norv::sim::Options& o) {
  using namespace norv::sim;
  const auto data = simulate(o.model);
  const bool with_friends = o.model.fixed_group < 1;
  // The estimation program derives maxgroupsize from the friends column the same way.
  int groups = 1;
  // Taken from the sizes drawn, not the sizes possible: with --friends 0-10, a sample whose
  // largest group has 8 members gives 8. The draws file must use this width to agree with the
  // data.
  for (const auto& obs : data) groups = std::max(groups, obs.nfriends + 1);
  const int parm_maxgroupsize = with_friends ? 0 : o.model.fixed_group;

  // With an error code the call does not throw; a directory that could not be made shows up as a
  // failed write below, which ends the run with status 1.
  std::error_code ec;
  std::filesystem::create_directories(o.out_dir, ec);
  const std::filesystem::path dir(o.out_dir);
  const std::string first_label =
      "NORV parameters written by norv-simulate; seed " + std::to_string(o.model.seed);

  struct File {
    std::string name;
    std::string text;
  };
  std::vector<File> files = {
      {o.parm.datafile, data_file_text(data, with_friends)},
      {"parm.dat", parm_file_text(o.model, o.parm, parm_maxgroupsize, first_label)}};
  if (o.write_draws)
    files.push_back({o.parm.ufile, draws_file_text(o.parm.nsim, groups, o.model.seed)});
  if (o.parm.searches < 1) files.push_back({"parmsa.dat", parmsa_file_text()});
  for (const auto& f : files) {
    const auto path = (dir / f.name).string();
    if (!write_file(path, f.text)) {
      std::cerr << "norv-simulate: cannot write " << path << "\n";
      return 1;
    }
    std::cout << "wrote " << path << "\n";
  }

  long ones = 0, friends = 0, friends_one = 0, multiple = 0;
  for (const auto& obs : data) {
    ones += obs.y;
    friends += obs.nfriends;
    friends_one += obs.friends_choosing;
    multiple += obs.nequilibria > 1 ? 1 : 0;
  }
  // Cannot be zero, because --nobs accepts nothing below 1. The friend total can be, when no group
  // has more than one member, hence the guard below. That share pools friends over groups: 1 of 1
  // and 0 of 3 give 0.25.
  const double n = static_cast<double>(data.size());
  std::printf("observations %zu, largest group %d\n", data.size(), groups);
  std::printf("share of own choices 1: %.4f\n", static_cast<double>(ones) / n);
  if (friends > 0)
    std::printf("share of friends choosing 1: %.4f\n",
                static_cast<double>(friends_one) / static_cast<double>(friends));
  std::printf("groups with more than one equilibrium: %.4f\n", static_cast<double>(multiple) / n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  norv::sim::Options o;
  try {
    o = norv::sim::parse_options(args);
  } catch (const norv::sim::UsageError& e) {
    std::cerr << "norv-simulate: " << e.what() << "\n(see norv-simulate --help)\n";
    return 2;
  }
  // Must come before run: with either flag set, the cross-option checks and defaults were skipped.
  // Help wins when both are given.
  if (o.help || o.version) {
    std::cout << (o.help ? norv::sim::help_text() : norv::sim::version_text());
    return 0;
  }
  return run(o);
}
