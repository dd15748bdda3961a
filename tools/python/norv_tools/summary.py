"""summary: per parameter of every estimate, the bootstrap's standard error and intervals,
or a Monte Carlo study's bias, spread and coverage (the figures of stats), as a table on
standard output, a CSV and, with matplotlib, histograms."""

import csv
import os
import sys

from . import schema
from . import study as st
from .collect import Output, gather
from .errors import EXIT_INCOMPLETE, EXIT_OK, Refusal
from .readers import finite, number
from .stats import bootstrap_stats, montecarlo_stats

BOOTSTRAP_COLUMNS = ["estimate", "se", "normal_lo", "normal_hi", "pct_lo", "pct_hi", "n"]
MONTECARLO_COLUMNS = ["truth", "mean", "bias", "sd", "rmse", "bias_t", "mean_se", "se_ratio",
                      "coverage", "coverage_se", "coverage_n", "mean_se_robust",
                      "se_ratio_robust", "coverage_robust", "coverage_se_robust",
                      "coverage_n_robust", "n"]


class Group:
    """One estimate's rows across the replications (for a study of point estimates, all)."""

    def __init__(self, label, members, col):
        self.label = label
        self.members = members  # (manifest entry, csv row)
        self.col = col

    def values(self, column, role=None):
        """The column's numbers, in the members' order (None where not a number or absent)."""
        i = self.col.get(column)
        return [number(r[i]) if i is not None else None for e, r in self.members
                if role is None or e["role"] == role]


def _groups(header, rows, kind):
    """The rows grouped by estimate (mode, step, fixed values). A bootstrap replication's
    rows (mode bootstrap) go with the original sample's rows of the same step."""
    col = {c: i for i, c in enumerate(header)}
    original_mode = {}
    if kind == st.BOOTSTRAP and "mode" in col:
        for e, r in rows:
            if e["role"] == st.ORIGINAL:
                original_mode.setdefault(r[col["step"]] if "step" in col else "", r[col["mode"]])
    grouped = {}
    for e, r in rows:
        key = []
        for k in schema.ESTIMATE_KEY:
            if k in col and r[col[k]] != "":
                v = r[col[k]]
                if k == "mode" and v == schema.BOOTSTRAP:
                    v = original_mode.get(r[col["step"]] if "step" in col else "", v)
                key.append((k, v))
        grouped.setdefault(tuple(key), []).append((e, r))
    labelled = len(grouped) > 1
    return [Group(" ".join("{}={}".format(k, v) for k, v in key) if labelled else "", members, col)
            for key, members in grouped.items()]


def _parameter_figures(kind, group, p, truth, level):
    """(stats, histogram data) of parameter p in one group."""
    if kind == st.BOOTSTRAP:
        original = group.values(p, st.ORIGINAL)
        reps = group.values(p, st.BOOTSTRAP)
        stats = bootstrap_stats(original[0] if original else None, reps, level)
        return stats, (reps, stats["estimate"], (stats["pct_lo"], stats["pct_hi"]))
    values = group.values(p)
    stats = montecarlo_stats(values, group.values(p + "_se"), group.values(p + "_se_robust"),
                             truth.get(p), level)
    return stats, (values, truth.get(p), (stats["mean"],))


def _converged_only(header, rows, notes):
    col = {c: i for i, c in enumerate(header)}
    if "converged" not in col:
        return rows
    kept = [(e, r) for e, r in rows if not schema.is_false(r[col["converged"]])]
    if len(kept) < len(rows):
        notes.append("{} rows left out as not converged".format(len(rows) - len(kept)))
    return kept


def summarise(study_dir, level=0.95, converged_only=False):
    """(kind, table, notes, problems): table is a list of (group label, parameter, stats,
    histogram data), a group per estimate that a run makes (mode, step, fixed values) and
    a single unlabelled group in a study of point estimates."""
    kind = st.read_study(study_dir).get("kind")
    header, rows, problems = gather(study_dir)
    notes = []
    if problems:
        notes.append("{} replications not used (missing or failed): {}".format(
            len(problems), ", ".join(e["directory"] for e, _, _ in problems)))
    if header is None:
        return kind, [], notes, problems
    params = schema.parameter_columns(header)
    if converged_only:
        rows = _converged_only(header, rows, notes)
    truth = st.read_truth(study_dir)
    unknown = [p for p in truth if p not in params]
    if kind != st.BOOTSTRAP and unknown:
        notes.append("{} names {}, which the results do not have (their parameters: {})".format(
            st.TRUTH, ", ".join(unknown), ", ".join(params)))
    out = []
    for group in _groups(header, rows, kind):
        for p in params:
            values = group.values(p)
            if not any(finite(v) for v in values):
                continue
            stats, hist = _parameter_figures(kind, group, p, truth, level)
            skipped = sum(1 for v in values if not finite(v))
            if skipped:
                notes.append("{}{}: {} values that are not finite numbers left out".format(
                    group.label + " " if group.label else "", p, skipped))
            out.append((group.label, p, stats, hist))
    if kind == st.BOOTSTRAP and out and all(s["estimate"] is None for _, _, s, _ in out):
        notes.append("rep-0000 (the estimate on the original sample) is not done: no estimate "
                     "and no normal interval")
    return kind, out, notes, problems


def fmt(x):
    if x is None:
        return ""
    if isinstance(x, int):
        return str(x)
    return "{:.6g}".format(x)


def print_table(kind, groups, level, out=None):
    out = out or sys.stdout
    if kind == st.BOOTSTRAP:
        shown = BOOTSTRAP_COLUMNS
        title = ("Bootstrap: estimate on the original sample, bootstrap standard error, "
                 "normal and percentile {:g}% intervals".format(100 * level))
    else:
        shown = [c for c in MONTECARLO_COLUMNS if not c.startswith("coverage_n")]
        title = "Monte Carlo: {:g}% intervals estimate +- z se".format(100 * level)
    print(title, file=out)
    labels = []
    for label, _, _, _ in groups:
        if label not in labels:
            labels.append(label)
    for label in labels:
        if label:
            print("\n" + label, file=out)
        table = [["parameter"] + shown]
        table += [[p] + [fmt(stats[c]) for c in shown] for l, p, stats, _ in groups if l == label]
        widths = [max(len(r[i]) for r in table) for i in range(len(shown) + 1)]
        for r in table:
            print("  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                            for i, (c, w) in enumerate(zip(r, widths))), file=out)


def write_summary_csv(path, kind, groups):
    columns = BOOTSTRAP_COLUMNS if kind == st.BOOTSTRAP else MONTECARLO_COLUMNS
    with Output(path) as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["group", "parameter"] + columns)
        for label, p, stats, _ in groups:
            w.writerow([label, p] + ["" if stats[c] is None else repr(stats[c]) for c in columns])


def draw_histograms(path, kind, groups):
    """One PNG with a histogram of each parameter, or None without matplotlib."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except Exception:
        return None
    n = len(groups)
    cols = min(n, 3)
    rows = (n + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(4.2 * cols, 3.2 * rows), squeeze=False)
    for ax in axes.flat[n:]:
        ax.set_visible(False)
    bootstrap = kind == st.BOOTSTRAP
    for ax, (label, p, stats, (values, centre, marks)) in zip(axes.flat, groups):
        ax.hist([v for v in values if finite(v)], bins="auto", color="#8fb3d9", edgecolor="#3b6ea5")
        if centre is not None:
            ax.axvline(centre, color="black", lw=1.5,
                       label="original estimate" if bootstrap else "truth")
        for i, m in enumerate(marks):
            if m is not None:
                ax.axvline(m, color="#c0392b", lw=1, ls="--",
                           label=("percentile interval" if bootstrap else "mean") if i == 0 else None)
        ax.set_title((label + "  " if label else "") + p, fontsize=9)
        ax.legend(fontsize=7)
    fig.tight_layout()
    try:
        fig.savefig(path, dpi=110)
    except OSError as e:
        raise Refusal("cannot write {}: {}".format(path, e.strerror or e))
    finally:
        plt.close(fig)
    return path


def summary(study_dir, output, level, converged_only, plots):
    if not 0.0 < level < 1.0:
        raise Refusal("--level must lie between 0 and 1, got {}".format(level))
    kind, groups, notes, problems = summarise(study_dir, level, converged_only)
    if not groups:
        print("{}: no finished replication to summarise".format(study_dir), file=sys.stderr)
        for n in notes:
            print("note: " + n, file=sys.stderr)
        return EXIT_INCOMPLETE
    print_table(kind, groups, level)
    sys.stdout.flush()
    write_summary_csv(output, kind, groups)
    if output != "-":
        print("table written to {}".format(output), file=sys.stderr)
    if plots:
        png = draw_histograms(os.path.join(study_dir, st.HISTOGRAMS), kind, groups)
        print("histograms in {}".format(png) if png else
              "no histograms: matplotlib is not installed (Debian: python3-matplotlib)", file=sys.stderr)
    for n in notes:
        print("note: " + n, file=sys.stderr)
    return EXIT_INCOMPLETE if problems else EXIT_OK
