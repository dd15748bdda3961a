"""interval: the profile likelihood of an interval estimation (rho_type I) over the fixed
rho_e, with gamma below it, and the 95% profile-likelihood interval of rho_e."""

from . import figures, plural, say, warn
from .. import schema
from ..errors import Refusal, UsageError
from ..readers import finite, read_records, uniform_rows
from .figures import G, RE, RX
from .rules import (PROFILE_DROP, Axis, describe_points, g, grid_points, profile_interval,
                    set_text, y_range)
from .shapes import interval_steps, pick_run, read_csv, refuse_mode, select_rows


def interval_names(path, rows, table_rows, names):
    """Names of the columns after the log-likelihood: --names, the CSV's parameters, or
    rho_x, rho_e, gamma, constant, x1, ..."""
    width = len(rows[0]) - 1
    if names:
        if len(names) != width:
            raise UsageError(f"{plural(len(names), 'name')} given for {width} columns "
                             "after the log-likelihood")
        return names
    if table_rows is not None:
        params = schema.parameter_columns(list(table_rows[0])) if table_rows else None
        if params is not None and len(params) == width:
            return params
        warn(f"warning: {path}.csv names {len(params) if params else 0} parameters for "
             f"{width} columns; default names used")
    return ["rho_x", "rho_e", "gamma", "constant"] + [f"x{k}" for k in range(1, width - 3)]


def read_sequence(path, run, names):
    """(the rows of the sequence drawn: the last, or the run-th; their column names)."""
    records = read_records(path)
    table = read_csv(path, len(records))
    records, table_rows = select_rows("interval", path, records, table)
    rows = uniform_rows(records)
    steps = interval_steps(rows) if rows is not None else None
    if steps is None:
        refuse_mode("interval", path, records)
    runs = []  # one sequence per start (step 1)
    for r, s in zip(rows, steps):
        if s == 1:
            runs.append([])
        runs[-1].append(r)
    which = pick_run(runs, run, "sequence", "rows")
    seq = runs[which]
    k0 = sum(len(r) for r in runs[:which])
    seq_table = table_rows[k0:k0 + len(seq)] if table_rows is not None else None
    return seq, interval_names(path, seq, seq_table, names)


class Profile:
    """The rows with rho_e fixed: rho_e, the log-likelihood and gamma (NaN where not
    finite), the interval, the best, the axis; and the rows of steps 1 and 2."""

    def __init__(self, path, seq, axis):
        grid = seq[2:]
        if len(grid) < 2:
            raise Refusal(f"{path}: too few records: {plural(len(seq), 'row')} of an interval "
                          f"estimation, {len(grid)} with rho_e fixed; the profile needs at least 2")
        self.rhos = [r.values[2] for r in grid]
        self.ll = [r.values[0] if finite(r.values[0]) else float("nan") for r in grid]
        self.gam = [r.values[3] if finite(r.values[3]) else float("nan") for r in grid]
        if not any(finite(v) for v in self.ll):
            raise Refusal(f"{path}: no row with rho_e fixed has a finite log-likelihood "
                          f"({len(grid)} rows)")
        self.inside, self.best = profile_interval(self.rhos, self.ll)
        self.step1, self.step2 = seq[0].values, seq[1].values
        self.threshold = self.ll[self.best] - PROFILE_DROP
        self.bottom, self.axis_top = y_range(self.ll[self.best], self.threshold, self.ll,
                                             axis.below, axis.ymin)
        self.clipped = [i for i in range(len(grid)) if finite(self.ll[i]) and self.ll[i] < self.bottom]


def report(p, seq, labels):
    rhos, ll, n = p.rhos, p.ll, len(p.rhos)
    say(f"interval estimation: {n} rows with rho_e fixed ({g(rhos[0], 6)} to "
        f"{g(rhos[-1], 6)})" + ("" if n >= 10 else ", unfinished"))
    say(f"best log-likelihood: {ll[p.best]:.10g} at rho_e = {rhos[p.best]:.10g} "
        f"(gamma = {p.gam[p.best]:.6g})")
    say(f"95% profile-likelihood interval of rho_e: {set_text(rhos, p.inside, 6)} (grid points "
        f"{grid_points(p.inside, n)}: log-likelihood >= {p.threshold:.10g}, within "
        f"{PROFILE_DROP:.2f} of the best)")
    ends = []
    if p.inside[0] == 0:
        ends.append(f"its first point (rho_e = {g(rhos[0], 6)})")
    if p.inside[-1] == n - 1:
        ends.append(f"its last point (rho_e = {g(rhos[-1], 6)})")
    if ends:
        say("note: the interval reaches the end of the grid at " + " and ".join(ends)
            + "; it may go on beyond")
    say(f"rho_e = rho_x (step 1): log-likelihood {p.step1[0]:.10g}, rho_x = {p.step1[1]:.6g}, "
        f"gamma = {p.step1[3]:.6g}")
    say(f"gamma fixed at {p.step2[3]:.6g} (step 2): log-likelihood {p.step2[0]:.10g}, "
        f"rho_e = {p.step2[2]:.6g}")
    width = max(12, max(len(s) for s in labels))
    say(" ".join(f"{h:>{width}}" for h in ["loglik"] + labels))
    for r in seq:
        say(" ".join(f"{v:>{width}.8g}" for v in r.values))
    if p.clipped:
        say(f"log-likelihood below the axis ({p.bottom:.6g}) at rho_e = "
            f"{describe_points(rhos, p.clipped, 6)} (down to {min(ll[i] for i in p.clipped):.6g})")


def _draw_loglik(ax, p):
    rhos, ll, best, step1 = p.rhos, p.ll, p.best, p.step1
    ax.plot(rhos, ll, "o-", color="tab:blue", label=f"log-likelihood, {RE} fixed", zorder=3)
    ax.axhline(p.threshold, color="tab:red", linewidth=0.8, linestyle=":",
               label=f"best $-$ {PROFILE_DROP:.2f} (half the 95% quantile of $\\chi^2_1$)")
    ax.plot([rhos[best]], [ll[best]], "*", color="tab:red", markersize=14, zorder=4,
            label=f"best: {ll[best]:.6g} at {RE} = {g(rhos[best], 3)}")
    if finite(step1[0]) and finite(step1[1]) and finite(step1[3]) and (
            p.bottom <= step1[0] <= p.axis_top):
        ax.plot([step1[1]], [step1[0]], "D", color="tab:purple", zorder=4)
    if p.clipped:
        figures.mark_clipped(ax, rhos, p.clipped, p.bottom, "tab:blue",
                             figures.clipped_label("log-likelihood", RE, rhos, ll, p.clipped))
    ax.set_ylim(p.bottom, p.axis_top)
    ax.set_ylabel("log-likelihood")
    ax.set_title("Profile likelihood over " + RE)
    ax.grid(True, alpha=0.3)


def _draw_gamma(axg, p):
    step1 = p.step1
    if finite(step1[0]) and finite(step1[1]) and finite(step1[3]):
        axg.plot([step1[1]], [step1[3]], "D", color="tab:purple", zorder=4,
                 label=f"{RE} = {RX} estimated: log-likelihood {step1[0]:.6g}, "
                       f"{G} = {step1[3]:.3g}")
    axg.plot(p.rhos, p.gam, "o-", color="tab:gray", zorder=3, label=f"{G}, {RE} fixed")
    axg.set_xlabel(f"{RE} (correlation of the errors within a group)")
    axg.set_ylabel(G)
    axg.grid(True, alpha=0.3)


def draw(p, out, fmt):
    plt = figures.pyplot()
    fig, (ax, axg) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.0),
                                  gridspec_kw={"height_ratios": [3, 2]})
    label = f"95% profile-likelihood interval of {RE}: {set_text(p.rhos, p.inside, 3, ' ∪ ')}"
    figures.shade(ax, p.rhos, p.inside, label)
    figures.shade(axg, p.rhos, p.inside, None)
    _draw_loglik(ax, p)
    _draw_gamma(axg, p)
    figures.legend_below(fig, [ax, axg])
    figures.save(fig, out, fmt)


def draw_interval(path, out, fmt, axis=None, run=None, names=None):
    seq, labels = read_sequence(path, run, names)
    p = Profile(path, seq, axis or Axis())
    report(p, seq, labels)
    draw(p, out, fmt)
