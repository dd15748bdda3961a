/*
 * Turns the program's arguments and two environment values into one CommandLine, and supplies the
 * version and usage texts. Parsing is a single left-to-right pass: the environment's seed and
 * threads are stored first, then each option writes its field, so an option overrides the
 * environment. Numbers from either source go through one strict, range-checked parser. Bad input
 * leaves by a UsageError, so a caller receives a complete CommandLine or none.
 */
#include "app/command_line.h"

#include <charconv>
#include <set>

#include "core/threads.h"

namespace norv {

namespace {

// The option text serves only to name the culprit in the message, so environment variable names
// fit as well as options. Both limits are inclusive.
template <class T>
T number(const std::string& option, const std::string& text, T lo, T hi) {
  T v{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "12x" parses as 12 but stops at the x, short of the end.
  // Overflow is reported through res.ec, as for 99999999999 read as an int, and an unsigned T
  // takes no minus sign, so "-1" fails rather than wrapping round.
  if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size() || v < lo ||
      v > hi)
    throw UsageError(option + " needs a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not '" + text + "'");
  return v;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, const std::string& env_seed,
                               const std::string& env_threads) {
  CommandLine c;
  constexpr std::uint64_t kMaxSeed = 9007199254740991ULL;  // 2^53 - 1: exact in any table
  // An empty string counts as unset. A malformed value throws here even if the command line goes
  // on to give a valid --seed.
  if (!env_seed.empty()) c.seed = number<std::uint64_t>("NORV_SEED", env_seed, 0, kMaxSeed);
  if (!env_threads.empty()) c.threads = number<int>("NORV_THREADS", env_threads, 1, kMaxThreads);
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option once: a second value would silently replace the first.
    if (!given.insert(a == "-h" ? "--help" : a).second)
      throw UsageError(a + " is given more than once");
    // Advances i past the value it returns, so the loop never takes that value for an option or
    // enters it in the set of those given. Whatever comes next is accepted: "-C --fresh" names a
    // directory called --fresh.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      // Parsing goes on, so a mistake later in the line still throws.
      c.help = true;
    } else if (a == "--version") {
      c.version = true;
    } else if (a == "-C") {
      c.directory = value();
      // An argument that is present but empty gets past value(), so it is refused here.
      if (c.directory.empty()) throw UsageError("-C needs a directory");
    } else if (a == "--seed") {
      c.seed = number<std::uint64_t>(a, value(), 0, kMaxSeed);
    } else if (a == "--threads") {
      c.threads = number<int>(a, value(), 1, kMaxThreads);
    } else if (a == "--fresh") {
      c.fresh = true;
    } else if (a == "--resume") {
      c.resume = true;
    } else if (a == "--runs") {
      c.runs = number<int>(a, value(), 1, 1000);
      // Records that the count was asked for, which the number alone can't show when it equals the
      // default.
      c.runs_given = true;
    } else if (a == "--literal") {
      c.analysis.literal = true;
    } else if (a == "--lr-test") {
      const std::string& p = value();
      if (p != "gamma")
        throw UsageError("--lr-test tests gamma (--lr-test gamma), not '" + p + "'");
      c.analysis.lr_test_gamma = true;
    } else if (a == "--simulation-error") {
      // The number of draw sets is optional: a next argument that begins with a digit.
      const bool given = i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] >= '0' &&
                         args[i + 1][0] <= '9';
      // With "--simulation-error 5" the 5 is consumed; before "--fresh" the default applies and
      // the loop reads --fresh next. "5x" begins with a digit, so it is taken as the count and
      // rejected.
      c.analysis.draw_sets = given ? number<int>(a, args[++i], 2, kMaxDrawSets) : kDefaultDrawSets;
    } else {
      throw UsageError("unknown option '" + a + "'");
    }
  }
  // Checked after the loop, so the order of the two doesn't matter.
  if (c.fresh && c.resume) throw UsageError("--fresh and --resume exclude each other");
  return c;
}

std::string version_text() {
  return "NORV 1.1\n";
}

std::string usage_text() {
  // The ranges and defaults are written out by hand here, so a limit changed in the parser must be
  // changed in this text too.
  return R"(Usage: norv [options]

Estimates the peer-effects model set up in parm.dat (and parmsa.dat) in the working
directory, or resumes the interrupted run whose check.dat is there. Progress goes to
standard error, the summary of each estimate to standard output; the log, the results file
and its .csv are named in parm.dat.

Options:
  -h, --help     this text
  --version      the program's version
  -C DIR         work in DIR instead of the current directory
  --seed N       seed the random stream with N (0 to 2^53-1) instead of the clock; also the
                 environment's NORV_SEED. A run repeats exactly with the seed it states.
  --threads N    evaluate the likelihood on N threads (default: every CPU the process may
                 use); also NORV_THREADS. Results do not depend on it.
  --fresh        remove an interrupted run's checkpoint (check.dat) and start anew
  --resume       only resume an interrupted run: stop when there is no check.dat
  --runs N       with bootstrap T in parm.dat, a series of N runs (1 to 1000, default 1000);
                 a resumed series makes the runs it still owes (--runs sets a new total);
                 without bootstrap, one run is made and a warning says so
  --literal      keep every estimate as the specified DFP searches (or the annealing) leave
                 it; by default a GHK estimate they leave more than 0.01 log-likelihood units
                 short of the maximum is taken on to it by Newton steps
  --lr-test gamma
                 also estimate the model with gamma held at its limit 0.001 and report the
                 likelihood-ratio test of no peer effect (a point estimate only)
  --simulation-error [K]
                 re-estimate the point estimate on K further draw sets (2 to 1000, default
                 10) and add the draws' own noise to the standard errors (GHK only)

Each option may be given once. A resumed run keeps the --literal, --lr-test and
--simulation-error it was started with.

The environment's NORV_KERNELS=4 or 8 forces the normal functions' 4-lane or 8-lane
kernels (default: 8 lanes where the CPU has AVX-512 and they measure faster at start-up;
without AVX-512, 8 is the same arithmetic on AVX2 and slower). Results do not depend on it.

Exit status: 0 when the run completed, 1 when it stopped on an error ("STOP: ..."), 2 for
a command line that cannot be run.
)";
}

}  // namespace norv
