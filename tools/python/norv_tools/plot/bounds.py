"""plot: both likelihood bounds of a plot run (equilibrium_type P) against gamma, the
maximum of the lower bound and the identified set of gamma."""

from . import figures, say, warn
from ..errors import Refusal
from ..readers import finite, read_records
from .figures import G
from .rules import Axis, describe_points, g, grid_points, identified_set, set_text, y_range
from .shapes import describe, pick_run, plot_runs, read_csv, select_rows


class Bounds:
    """One plot's grid: gamma, both bounds (NaN where not finite), the identified set (None
    when not determined), the lower bound's maximum, the axis."""

    def __init__(self, points, axis):
        self.gammas = [p[0] for p in points]
        # A failed estimation can leave NaN or Infinity in the file: such a point is drawn
        # as a gap and is never taken for the maximum nor put in the identified set.
        self.lower = [p[1] if finite(p[1]) else float("nan") for p in points]
        self.upper = [p[2] if finite(p[2]) else float("nan") for p in points]
        self.in_set, self.best = identified_set(self.lower, self.upper)
        self.lmax = self.lower[self.best]
        self.finite_upper = [v for v in self.upper if finite(v)]
        top = max(self.finite_upper + [self.lmax])
        self.bottom, self.axis_top = y_range(top, self.lmax, self.lower + self.upper,
                                             axis.below, axis.ymin)
        n = len(self.gammas)
        self.clipped = {name: [i for i in range(n) if finite(curve[i]) and curve[i] < self.bottom]
                        for name, curve in (("lower", self.lower), ("upper", self.upper))}

    def reaches_the_end(self):
        return bool(self.in_set) and self.in_set[-1] == len(self.gammas) - 1


def read_points(path, run):
    """The grid points (gamma, lower, upper) of the plot drawn: the last, or the run-th."""
    records = read_records(path)
    table = read_csv(path, len(records))
    records, _ = select_rows("plot", path, records, table)
    runs, left_out = plot_runs(path, records)
    if not runs:
        raise Refusal(f"{path}: no complete grid point; {describe(records)[0]}")
    for r in left_out:
        warn(f"warning: line {r.line} (gamma = {r.values[0]:.6g}): grid point without "
             "its upper bound, left out")
    points = runs[pick_run(runs, run, "plot", "grid points")]
    if len(points) < 2:
        raise Refusal(f"{path}: too few records: 1 complete grid point (gamma = "
                      f"{points[0][0]:.6g}); a plot needs at least 2")
    if not any(finite(p[1]) for p in points):
        raise Refusal(f"{path}: no grid point has a finite lower-bound log-likelihood "
                      f"({len(points)} grid points)")
    return points


def report(b):
    gammas, lower, upper, n = b.gammas, b.lower, b.upper, len(b.gammas)
    say(f"maximum of the lower bound: {b.lmax:.10g} at gamma = {gammas[b.best]:.10g}")
    if b.finite_upper:
        ubest = max((i for i in range(n) if finite(upper[i])), key=lambda i: upper[i])
        say(f"maximum of the upper bound: {upper[ubest]:.10g} at gamma = {gammas[ubest]:.10g}")
    if b.in_set is None:
        say("identified set of gamma: not determined (no finite upper-bound log-likelihood)")
    elif not b.in_set:
        say(f"identified set of gamma: empty on the grid (no upper bound reaches {b.lmax:.10g})")
    else:
        say(f"identified set of gamma: {set_text(gammas, b.in_set, 6)} (grid points "
            f"{grid_points(b.in_set, n)}: upper bound >= {b.lmax:.10g}, the maximum of the "
            "lower bound)")
        if b.reaches_the_end():
            say(f"note: the set reaches the end of the grid (gamma = {g(gammas[-1], 6)}); "
                "it may go on beyond")
    crossed = [i for i in range(n) if finite(lower[i]) and finite(upper[i]) and upper[i] < lower[i]]
    if crossed:
        say(f"warning: upper bound below the lower bound at gamma = "
            f"{describe_points(gammas, crossed, 6)}: an estimate there fell short of its "
            "maximum")
    for name, curve in (("lower", lower), ("upper", upper)):
        idx = b.clipped[name]
        if idx:
            say(f"{name} bound below the axis ({b.bottom:.6g}) at gamma = "
                f"{describe_points(gammas, idx, 6)} (down to "
                f"{min(curve[i] for i in idx):.6g})")


def draw(b, out, fmt):
    plt = figures.pyplot()
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    gammas = b.gammas
    if b.in_set:
        to_end = " (to the end of the grid)" if b.reaches_the_end() else ""
        figures.shade(ax, gammas, b.in_set,
                      f"identified set of {G}: {set_text(gammas, b.in_set, 3, ' ∪ ')}{to_end}")
    ax.plot(gammas, b.lower, "o-", color="tab:blue", label="lower bound", zorder=3)
    ax.plot(gammas, b.upper, "s--", color="tab:orange", label="upper bound", zorder=3)
    ax.axhline(b.lmax, color="tab:red", linewidth=0.8, linestyle=":")
    ax.plot([gammas[b.best]], [b.lmax], "*", color="tab:red", markersize=14, zorder=4,
            label=f"maximum of the lower bound: {b.lmax:.6g} at {G} = {g(gammas[b.best], 3)}")
    for name, curve, color in (("lower", b.lower, "tab:blue"), ("upper", b.upper, "tab:orange")):
        idx = b.clipped[name]
        if idx:
            figures.mark_clipped(ax, gammas, idx, b.bottom, color,
                                 figures.clipped_label(f"{name} bound", G, gammas, curve, idx))
    ax.set_ylim(b.bottom, b.axis_top)
    pad = 0.02 * (gammas[-1] - gammas[0])
    ax.set_xlim(gammas[0] - pad, gammas[-1] + pad)
    ax.set_xlabel(f"{G} (peer effect)")
    ax.set_ylabel("log-likelihood")
    ax.set_title("Likelihood bounds against " + G)
    ax.grid(True, alpha=0.3)
    figures.legend_below(fig, [ax])
    figures.save(fig, out, fmt)


def draw_plot(path, out, fmt, axis=None, run=None):
    b = Bounds(read_points(path, run), axis or Axis())
    report(b)
    draw(b, out, fmt)
