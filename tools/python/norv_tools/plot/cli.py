"""norv-plot's command line.

  norv-plot plot RESULTS OUT [--below UNITS | --ymin VALUE] [--run K]
      RESULTS is written by the likelihood plot (equilibrium_type P): records in pairs,
      "gamma  lower-bound log-likelihood" then "upper-bound log-likelihood". Draws both
      bounds against gamma, marks the maximum of the lower bound and shades the identified
      set of gamma (the grid points where the upper bound reaches that maximum).

  norv-plot interval RESULTS OUT [--below UNITS | --ymin VALUE] [--run K] [--names ...]
      RESULTS is written by the interval estimation (rho_type I): rows of log-likelihood,
      rho_x, rho_e, gamma, constant, coefficients; rho_e = rho_x in the first, gamma held at
      0.001 in the second, rho_e fixed at 0, 0.1, ... in the rest. Draws the log-likelihood
      and gamma against the fixed rho_e and shades the 95% profile-likelihood interval.

  norv-plot bootstrap RESULTS OUT [--names NAME ...]
      RESULTS holds one row per bootstrap replication: the log-likelihood, then the
      parameter vector. Draws a histogram of each parameter and prints the bootstrap
      standard error (standard deviation over the replications) of each.

OUT ends in .png, .pdf or .svg, which sets the format. When RESULTS.csv (the program's CSV
beside the results file) is there, the parameter names and the mode of each row come
from it. Needs matplotlib to draw (Debian: apt-get install python3-matplotlib).

Exit status: 0 drawn, 1 the input cannot be drawn (a one-line message says what was
found), 2 a usage error.
"""

import argparse
import math

from . import prog
from ..errors import EXIT_OK, UsageError, run_main, version_text
from .bootstrap import draw_bootstrap
from .bounds import draw_plot
from .figures import output_format
from .interval import draw_interval
from .rules import Axis


def build_parser():
    ap = argparse.ArgumentParser(
        prog=prog(), description="Pictures of NORV results files (PNG, PDF or SVG, from "
        "the output's name).")
    ap.add_argument("--version", action="version", version=version_text(prog()))
    sub = ap.add_subparsers(dest="kind", metavar="{plot,interval,bootstrap}")
    sub.required = True
    p = sub.add_parser("plot", help="likelihood bounds against gamma (equilibrium_type P)")
    i = sub.add_parser("interval", help="profile likelihood over rho_e (rho_type I)")
    b = sub.add_parser("bootstrap", help="histograms of bootstrap replications")
    for s in (p, i, b):
        s.add_argument("results", help="the results file")
        s.add_argument("out", help="the picture: a name ending in .png, .pdf or .svg")
    for s in (p, i):
        lim = s.add_mutually_exclusive_group()
        lim.add_argument("--below", type=float, metavar="UNITS",
                         help="log-likelihood units shown below the maximum "
                              "(default: 10, more when needed)")
        lim.add_argument("--ymin", type=float, metavar="VALUE",
                         help="bottom of the log-likelihood axis")
        s.add_argument("--run", type=int, metavar="K",
                       help="with several runs in the file, draw the K-th (default: the last)")
    for s in (i, b):
        s.add_argument("--names", nargs="+", metavar="NAME",
                       help="parameter names, one per column after the log-likelihood "
                            "(default: from RESULTS.csv, else generic names)")
    return ap


def draw(args):
    fmt = output_format(args.out)
    below, ymin = getattr(args, "below", None), getattr(args, "ymin", None)
    if below is not None and not (below > 0 and math.isfinite(below)):
        raise UsageError(f"--below {below:g}: must be a positive number")
    if ymin is not None and not math.isfinite(ymin):
        raise UsageError(f"--ymin {ymin:g}: must be a finite number")
    if args.kind == "plot":
        draw_plot(args.results, args.out, fmt, Axis(below, ymin), args.run)
    elif args.kind == "interval":
        draw_interval(args.results, args.out, fmt, Axis(below, ymin), args.run, args.names)
    else:
        draw_bootstrap(args.results, args.out, fmt, args.names)
    return EXIT_OK


def main(argv=None):
    args = build_parser().parse_args(argv)
    return run_main(prog(), lambda: draw(args))
