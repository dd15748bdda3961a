/*
 * Turns the command line into a complete set of simulation and estimation settings, or throws
 * UsageError with a message for the user. Parsing has two stages, so options may come in any
 * order. The first reads each argument and checks it alone, storing it directly or, where the
 * default depends on other options, in a separate record of what was given. The second runs after
 * the last argument, compares options with each other and fills in those defaults. It is skipped
 * when help or version is asked for.
 */
#include "options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <system_error>

namespace norv::sim {
namespace {

// The largest seed norv takes (2^53 - 1: exact in any table that holds it as a number).
constexpr long long kMaxSeed = 9007199254740991LL;

// Marked noreturn because callers rely on it: the letter parser ends with this call and has no
// return after it.
[[noreturn]] void bad(const std::string& opt, const std::string& what, const std::string& got) {
  throw UsageError(opt + ": expected " + what + ", got '" + got + "'");
}

// The bounds are inclusive. The result is checked against them as a long long, so callers can
// narrow it to int or convert it to unsigned without loss as long as their bounds fit the target
// type.
long long whole(const std::string& opt, const std::string& v, long long lo, long long hi) {
  long long out = 0;
  const auto res = std::from_chars(v.data(), v.data() + v.size(), out);
  // Requiring the parse to stop at the very end rejects trailing text such as "12x" or "3.5". An
  // empty value, a leading blank or a leading plus sign already fails inside from_chars.
  if (res.ec != std::errc() || res.ptr != v.data() + v.size() || out < lo || out > hi)
    bad(opt, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), v);
  return out;
}

double real(const std::string& opt, const std::string& v) {
  double out = 0.0;
  const auto res = std::from_chars(v.data(), v.data() + v.size(), out);
  // from_chars also reads "inf" and "nan", so finiteness needs its own test. Later range checks
  // depend on it: every comparison with a NaN is false, so a NaN correlation would slip past both
  // of its limits.
  if (v.empty() || res.ec != std::errc() || res.ptr != v.data() + v.size() || !std::isfinite(out))
    bad(opt, "a number", v);
  return out;
}

// Accepts either case and returns the capital, so callers compare with capitals only. The allowed
// list must itself be in capitals.
char letter(const std::string& opt, const std::string& v, const std::string& allowed) {
  if (v.size() == 1) {
    const char c = static_cast<char>(v[0] >= 'a' && v[0] <= 'z' ? v[0] - 'a' + 'A' : v[0]);
    if (allowed.find(c) != std::string::npos) return c;
  }
  std::string list;
  for (char c : allowed) list += list.empty() ? std::string(1, c) : std::string(", ") + c;
  bad(opt, "one of " + list, v);
}

// Keeps empty parts: "1,,2" gives three and a trailing comma gives an empty last one, which the
// number parsers then reject. An empty string gives one empty part, never none.
std::vector<std::string> split(const std::string& v, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = v.find(sep, start);
    // At the last part pos is npos, so the length is larger than what remains and substr cuts it
    // at the end of the string.
    parts.push_back(v.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::string file_name(const std::string& opt, const std::string& v) {
  if (v.empty() || v.size() > 12 || v.find_first_of(" \t,/'\"*") != std::string::npos)
    bad(opt, "a file name of 1 to 12 characters without blanks, commas, slashes or quotes", v);
  return v;
}

// "A-B" (uniform over A..B friends) or "k:w,k:w,..." (relative weights).
std::array<double, 11> friend_weights(const std::string& opt, const std::string& v) {
  std::array<double, 11> w{};
  const std::string what = "friend counts as A-B or k:w,k:w,... with counts 0 to 10";
  // A colon anywhere selects the weighted form. Without one, the value must split into exactly two
  // ends at the dash, so a negative count such as "-1-5" makes three parts and fails.
  if (v.find(':') == std::string::npos) {
    const auto ends = split(v, '-');
    if (ends.size() != 2) bad(opt, what, v);
    const auto a = whole(opt, ends[0], 0, 10);
    // The first end serves as the lower bound of the second, so "5-3" is refused while "3-3" is a
    // valid range of one count.
    const auto b = whole(opt, ends[1], a, 10);
    for (auto k = a; k <= b; ++k) w[static_cast<std::size_t>(k)] = 1.0;
    return w;
  }
  double total = 0.0;
  for (const auto& item : split(v, ',')) {
    const auto kv = split(item, ':');
    if (kv.size() != 2) bad(opt, what, v);
    const auto k = whole(opt, kv[0], 0, 10);
    const double weight = real(opt, kv[1]);
    if (weight < 0.0) bad(opt, "weights that are not negative", v);
    // Adding lets a count appear more than once: "2:1,2:3" gives two friends a weight of 4.
    w[static_cast<std::size_t>(k)] += weight;
    total += weight;
  }
  // Zero weights are allowed one by one, but with all of them zero there would be no distribution
  // to draw from.
  if (!(total > 0.0)) bad(opt, "at least one positive weight", v);
  return w;
}

}  // namespace

std::string version_text() {
  return std::string("norv-simulate (NORV ") + NORV_VERSION + ")\n";
}

// Plain text with no link to the code: a changed default, range or letter list must be changed
// here by hand as well.
std::string help_text() {
  return R"(Usage: norv-simulate [options]

Simulates a data set of the peer-effects binary-choice model with known parameters and
writes, into the output directory, the data file and a matching parm.dat (and, with
--draws, a file of simulation draws), ready for an estimation run there.

Each observation is a group: member j chooses 1 exactly when
  constant + x_j'beta + gamma * (share of the other members choosing 1) + e_j > 0.
The first --numagg variables are aggregate (one value per group), the others individual
(each column standard normal, pairwise correlation rho_x within the group); the errors are
standard normal with pairwise correlation rho_e. Every equilibrium of the group's draw is
found and one is picked by --rule; member 1's choice, its friends' share choosing 1, its
number of friends and its variables make the record.

Model and data:
  --nobs N           number of observations (default 1000)
  --seed S           seed, 0 to 2^53-1 as norv's --seed, so that one number can seed both;
                     the same seed gives the same files (default 1)
  --nvar K           number of explanatory variables, 1 to 50 (default 3)
  --numagg A         how many of them are aggregate, 0 to K-1 (default 1)
  --constant C       constant term (default -0.2)
  --beta B1,...,BK   coefficients, aggregate variables first (default 0.5,-0.5,0.5,...)
  --rho-x R          correlation of the members' individual indices (default 0.3)
  --rho-e R          correlation of the members' errors (default 0.3)
                     both must lie in [-0.99/G, 0.99], G the largest group size
  --gamma G          peer effect, >= 0 (default 1.0)
  --rule L|H|R       equilibrium selected: low-activity, high-activity, random (default L)
  --fixed-group N    every group has N members, 1 to 11; parm.dat gets maxgroupsize N and
                     the data file has no friends column
  --friends LIST     distribution of the number of friends (0 to 10), either A-B for a
                     uniform choice among A..B, or k:w,k:w,... with relative weights w;
                     parm.dat gets maxgroupsize 0 and the data file a friends column
                     (default 1-5; groups of one member have no peer effect)

Files:
  --out DIR          output directory, created if missing (default .)
  --datafile NAME    data file (default data.dat); names have at most 12 characters
  --logfile NAME     log file named in parm.dat (default norv.log)
  --resultfile NAME  results file named in parm.dat (default results.dat)
  --ufile NAME       file of draws named in parm.dat (default draws.dat)
  --bootfile NAME    bootstrap-sample file named in parm.dat (default boot.dat)
  --draws            also write the file of draws (nsim records of maxgroupsize uniforms)
                     and set load_draws in parm.dat

Estimation settings written into parm.dat:
  --nsim N           simulation draws (default 100)
  --searches N       number of DFP searches; 0 selects simulated annealing, with a
                     parmsa.dat (default 3 for GHK, 0 for the hybrid, whose likelihood
                     is a step function of the parameters)
  --simulator G|H    GHK or GHK/CFS hybrid (default G with --parm-rule L, else H)
  --parm-rule X      equilibrium_type L, H, R, B, M or P (default: the --rule letter)
  --rho-type X|E|F|I rho_e equal to rho_x, estimated, fixed, interval
                     (default X when rho_x = rho_e, else E)
  --fixed-rho R      fixed_rho (default: rho_e)
  --fix-gamma        hold gamma fixed (fix_gamma T)
  --fixed-gamma G    fixed_gamma (default: gamma)
  --underreport      correct_underreporting T
  --bootstrap        bootstrap T
  --fixedeffects N   fixedeffects, 0 to numagg (default 0)

  --help             this text
  --version          the program's version

Exit status: 0 done, 1 a file could not be written, 2 a bad command line.
)";
}

namespace {

// Options given only to choose a default when absent.
struct Given {
  // Kept apart until the end because the number of coefficients can be checked only once --nvar is
  // final.
  std::optional<std::vector<double>> beta;
  std::optional<char> simulator, parm_rule, rho_type;
  std::optional<double> fixed_rho, fixed_gamma;
  std::optional<int> searches;
  // A flag is needed because the weights are filled with a default before parsing, so their
  // content cannot tell whether --friends was given.
  bool friends = false;
};

// An option of the model (the data-generating process); false when opt is none of them.
bool model_option(const std::string& opt, const std::string& v, Model& m, Given& given) {
  if (opt == "--nobs") {
    m.nobs = static_cast<int>(whole(opt, v, 1, 100000000));
  } else if (opt == "--seed") {
    m.seed = static_cast<std::uint64_t>(whole(opt, v, 0, kMaxSeed));
  } else if (opt == "--nvar") {
    m.nvar = static_cast<int>(whole(opt, v, 1, 50));
  } else if (opt == "--numagg") {
    // The upper limit is one below the largest --nvar. The exact comparison with --nvar waits for
    // complete, as that option may come later.
    m.numagg = static_cast<int>(whole(opt, v, 0, 49));
  } else if (opt == "--constant") {
    m.constant = real(opt, v);
  } else if (opt == "--beta") {
    std::vector<double> b;
    for (const auto& item : split(v, ',')) b.push_back(real(opt, item));
    given.beta = b;
  } else if (opt == "--rho-x") {
    m.rho_x = real(opt, v);
  } else if (opt == "--rho-e") {
    m.rho_e = real(opt, v);
  } else if (opt == "--gamma") {
    m.gamma = real(opt, v);
    if (m.gamma < 0.0) bad(opt, "a peer effect >= 0", v);
  } else if (opt == "--rule") {
    const char c = letter(opt, v, "LHR");
    // The parser lets only these three letters through, so the last branch can only be R.
    m.rule = c == 'L' ? Selection::low : c == 'H' ? Selection::high : Selection::random;
  } else if (opt == "--fixed-group") {
    // Starting at 1 keeps 0 free to mean that group sizes are drawn.
    m.fixed_group = static_cast<int>(whole(opt, v, 1, 11));
  } else if (opt == "--friends") {
    m.friend_weights = friend_weights(opt, v);
    given.friends = true;
  } else {
    return false;
  }
  return true;
}

// An option of the files and of the parm.dat written; false when opt is none of them.
bool parm_option(const std::string& opt, const std::string& v, Options& o, Given& given) {
  ParmSettings& p = o.parm;
  if (opt == "--out") {
    if (v.empty()) bad(opt, "a directory", v);
    o.out_dir = v;
  } else if (opt == "--datafile") {
    p.datafile = file_name(opt, v);
  } else if (opt == "--logfile") {
    p.logfile = file_name(opt, v);
  } else if (opt == "--resultfile") {
    p.resultfile = file_name(opt, v);
  } else if (opt == "--ufile") {
    p.ufile = file_name(opt, v);
  } else if (opt == "--bootfile") {
    p.bootfile = file_name(opt, v);
  } else if (opt == "--nsim") {
    p.nsim = static_cast<int>(whole(opt, v, 1, 1000000));
  } else if (opt == "--searches") {
    // Stored as optional because 0 is a real choice here, simulated annealing, and must differ
    // from not given.
    given.searches = static_cast<int>(whole(opt, v, 0, 1000));
  } else if (opt == "--simulator") {
    given.simulator = letter(opt, v, "GH");
  } else if (opt == "--parm-rule") {
    given.parm_rule = letter(opt, v, "LHRBMP");
  } else if (opt == "--rho-type") {
    given.rho_type = letter(opt, v, "XEFI");
  } else if (opt == "--fixed-rho") {
    given.fixed_rho = real(opt, v);
  } else if (opt == "--fixed-gamma") {
    given.fixed_gamma = real(opt, v);
  } else if (opt == "--fixedeffects") {
    p.fixedeffects = static_cast<int>(whole(opt, v, 0, 49));
  } else {
    return false;
  }
  return true;
}

// The checks across options, and the defaults that depend on other options.
void complete(Options& o, const Given& given) {
  Model& m = o.model;
  ParmSettings& p = o.parm;
  if (m.fixed_group >= 1 && given.friends)
    throw UsageError("--fixed-group and --friends exclude each other");
  // Defaults take part too: --nvar 1 alone fails, because numagg is 1 unless set, and needs
  // --numagg 0 beside it.
  if (m.numagg >= m.nvar)
    throw UsageError("--numagg must be smaller than --nvar (at least one individual variable)");
  if (p.fixedeffects > m.numagg) throw UsageError("--fixedeffects must not exceed --numagg");
  if (given.beta) {
    if (static_cast<int>(given.beta->size()) != m.nvar)
      throw UsageError("--beta: expected " + std::to_string(m.nvar) + " coefficients, got " +
                       std::to_string(given.beta->size()));
    m.beta = *given.beta;
  } else {
    // Signs alternate by position, starting with plus, so the default fits any --nvar.
    m.beta.clear();
    for (int k = 0; k < m.nvar; ++k) m.beta.push_back(k % 2 == 0 ? 0.5 : -0.5);
  }
  // Depends on the fixed size or the friend weights, so it must follow the parsing of both.
  const int g = largest_group(m);
  // Equal pairwise correlation among n members is possible only down to -1/(n-1). Dividing by g
  // stays inside that: the default of up to 5 friends gives g = 6 and a limit of -0.165, against
  // -0.2.
  const double lo = -0.99 / g;
  for (const auto& [name, value] : {std::pair{"--rho-x", m.rho_x}, std::pair{"--rho-e", m.rho_e}})
    if (value < lo || value > 0.99)
      throw UsageError(std::string(name) + ": expected a correlation in [" + real_text(lo) +
                       ", 0.99] for groups of up to " + std::to_string(g) + ", got " +
                       real_text(value));
  if (o.write_draws && p.bootstrap)
    throw UsageError(
        "--draws with --bootstrap would need a bootstrap-sample file, "
        "which norv-simulate does not write");

  // Tied to the same flag that makes main write the draws, so parm.dat asks for that file exactly
  // when this run produces it.
  p.load_draws = o.write_draws;
  // The order of the next statements matters, as each default reads the one before: rule, then
  // simulator, then searches. With --rule H alone, the rule becomes H, the simulator H and the
  // searches 0, which also makes main write parmsa.dat. Giving one of them explicitly shifts those
  // after it.
  p.rule = given.parm_rule.value_or(m.rule == Selection::low    ? 'L'
                                    : m.rule == Selection::high ? 'H'
                                                                : 'R');
  p.simulator = given.simulator.value_or(p.rule == 'L' ? 'G' : 'H');
  // One DFP search can stop early on the ridge of rho_x, gamma and the constant; three do
  // not. The hybrid's simulated likelihood is a step function, which annealing handles.
  p.searches = given.searches.value_or(p.simulator == 'G' ? 3 : 0);
  // Exact equality is enough here: the same decimal text parses to the same double, and typing 0.3
  // matches the built-in default.
  p.rho_type = given.rho_type.value_or(m.rho_x == m.rho_e ? 'X' : 'E');
  p.fixed_rho = given.fixed_rho.value_or(m.rho_e);
  p.fixed_gamma = given.fixed_gamma.value_or(m.gamma);
}

}  // namespace

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  // Equal weights for 1 to 5 friends, the index being the number of friends. --friends replaces
  // the whole array, and a fixed group size makes it irrelevant.
  o.model.friend_weights = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  Given given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--help" || opt == "-h") {
      // Parsing goes on after this flag, so a malformed option elsewhere on the line still ends in
      // a usage error instead of the help text.
      o.help = true;
    } else if (opt == "--version") {
      o.version = true;
    } else if (opt == "--draws") {
      o.write_draws = true;
    } else if (opt == "--fix-gamma") {
      o.parm.fix_gamma = true;
    } else if (opt == "--underreport") {
      o.parm.underreporting = true;
    } else if (opt == "--bootstrap") {
      o.parm.bootstrap = true;
    } else {
      if (opt.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + opt + "'");
      if (i + 1 >= args.size()) throw UsageError(opt + ": missing value");
      // The next argument is taken whatever it looks like, which is what lets negative values such
      // as "--constant -0.2" through. The increment makes the loop skip it.
      const std::string& v = args[++i];
      // Both functions return false only for a name they do not know; a bad value throws from
      // inside. The second is tried only when the first declines, so the error below means that
      // neither has the name.
      if (!model_option(opt, v, o.model, given) && !parm_option(opt, v, o, given))
        throw UsageError("unknown option '" + opt + "' (see --help)");
    }
  }
  if (!o.help && !o.version) complete(o, given);
  return o;
}

}  // namespace norv::sim
