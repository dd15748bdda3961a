#!/usr/bin/env python3
"""Pictures of NORV results files.

  plot_results.py plot RESULTS OUT.png
      RESULTS is written by the likelihood plot (equilibrium_type P): records in pairs,
      "gamma  lower-bound log-likelihood" then "upper-bound log-likelihood". Draws both
      bounds against gamma and marks the maximum of the lower bound.

  plot_results.py bootstrap RESULTS OUT.png [--names NAME ...]
      RESULTS holds one row per bootstrap replication: the log-likelihood, then the
      parameter vector. Draws a histogram of each parameter and prints the bootstrap
      standard error (standard deviation over the replications) of each.

Needs matplotlib (Debian: apt-get install python3-matplotlib).
"""

import argparse
import math
import re
import sys

_SEP = re.compile(r"[\s,]+")


def read_records(path):
    """One list of reals per non-blank line (the program writes one record per line)."""
    records = []
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            items = [t for t in _SEP.split(line.strip()) if t]
            if not items:
                continue
            try:
                records.append([float(t.replace("D", "E").replace("d", "e")) for t in items])
            except ValueError:
                raise SystemExit(f"{path}:{lineno}: not a record of numbers: {line.strip()!r}")
    return records


def plot_pairs(records):
    """(gammas, lower, upper) from the odd/even records of the plot mode."""
    if len(records) % 2 == 1:
        print(
            "warning: odd number of records; the last grid point has no upper bound "
            "and is left out",
            file=sys.stderr,
        )
        records = records[:-1]
    gammas, lower, upper = [], [], []
    for i in range(0, len(records), 2):
        first, second = records[i], records[i + 1]
        if len(first) != 2 or len(second) != 1:
            raise SystemExit(
                f"record {i + 1}: expected 'gamma loglik' followed by 'loglik'; "
                "is this a results file of the likelihood plot?"
            )
        gammas.append(first[0])
        lower.append(first[1])
        upper.append(second[0])
    if not gammas:
        raise SystemExit("no complete grid point in the file")
    return gammas, lower, upper


def standard_errors(rows):
    """Per column: standard deviation over the rows (divisor n - 1)."""
    n = len(rows)
    width = min(len(r) for r in rows)
    out = []
    for j in range(width):
        col = [r[j] for r in rows]
        mean = sum(col) / n
        var = sum((v - mean) ** 2 for v in col) / (n - 1) if n > 1 else float("nan")
        out.append(math.sqrt(var))
    return out


def _pyplot():
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        raise SystemExit("matplotlib is needed: apt-get install python3-matplotlib")
    return plt


def draw_plot(path, out):
    gammas, lower, upper = plot_pairs(read_records(path))
    # A failed estimation can leave NaN or Infinity in the file: such a point is drawn as a
    # gap and is never taken for the maximum.
    finite = [i for i in range(len(lower)) if math.isfinite(lower[i])]
    if not finite:
        raise SystemExit("no grid point has a finite lower-bound log-likelihood")
    lower = [v if math.isfinite(v) else float("nan") for v in lower]
    upper = [v if math.isfinite(v) else float("nan") for v in upper]
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.plot(gammas, lower, "o-", label="lower bound")
    ax.plot(gammas, upper, "s--", label="upper bound")
    best = max(finite, key=lambda i: lower[i])
    ax.plot([gammas[best]], [lower[best]], "r*", markersize=16,
            label=f"max of lower bound (gamma={gammas[best]:.4g})")
    ax.axhline(lower[best], color="r", linewidth=0.8, linestyle=":")
    ax.set_xlabel("gamma (peer effect)")
    ax.set_ylabel("log-likelihood")
    ax.set_title("Likelihood bounds against gamma")
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, format="png")
    print(f"maximum of the lower bound: {lower[best]:.10g} at gamma = {gammas[best]:.10g}")


def draw_bootstrap(path, out, names):
    rows = read_records(path)
    # A replication whose estimate failed (NaN or Infinity in its row) says nothing about
    # the spread of the estimates; it is left out of the statistics and the histograms.
    used = [r for r in rows if all(math.isfinite(v) for v in r[1:])]
    if len(used) < 2:
        raise SystemExit("a bootstrap results file needs at least two rows of finite values")
    params = [r[1:] for r in used]
    ses = standard_errors(params)
    k = len(ses)
    if names and len(names) != k:
        raise SystemExit(f"{len(names)} names given for {k} parameters")
    labels = names or [f"b({j + 1})" for j in range(k)]
    print(f"{len(used)} replications")
    if len(used) < len(rows):
        print(f"{len(rows) - len(used)} replications left out: values not finite")
    print(f"{'parameter':>12} {'mean':>16} {'bootstrap s.e.':>16}")
    for j in range(k):
        mean = sum(p[j] for p in params) / len(params)
        print(f"{labels[j]:>12} {mean:16.8g} {ses[j]:16.8g}")
    plt = _pyplot()
    cols = min(3, k)
    nrows = (k + cols - 1) // cols
    fig, axes = plt.subplots(nrows, cols, figsize=(4 * cols, 3 * nrows), squeeze=False)
    for j in range(nrows * cols):
        ax = axes[j // cols][j % cols]
        if j >= k:
            ax.axis("off")
            continue
        ax.hist([p[j] for p in params], bins=min(30, max(5, len(params) // 10)))
        ax.set_title(f"{labels[j]}  (s.e. {ses[j]:.4g})")
    fig.suptitle(f"Bootstrap replications: {len(used)}")
    fig.tight_layout()
    fig.savefig(out, format="png")


def main(argv=None):
    ap = argparse.ArgumentParser(description="Pictures of NORV results files.")
    sub = ap.add_subparsers(dest="kind", required=True)
    p = sub.add_parser("plot", help="likelihood bounds against gamma (plot mode)")
    p.add_argument("results")
    p.add_argument("out")
    b = sub.add_parser("bootstrap", help="histograms of bootstrap replications")
    b.add_argument("results")
    b.add_argument("out")
    b.add_argument("--names", nargs="+", help="parameter names, in vector order")
    args = ap.parse_args(argv)
    if args.kind == "plot":
        draw_plot(args.results, args.out)
    else:
        draw_bootstrap(args.results, args.out, args.names)
    return 0


if __name__ == "__main__":
    sys.exit(main())
