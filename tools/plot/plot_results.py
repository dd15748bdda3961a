#!/usr/bin/env python3
"""Pictures of NORV results files.

  plot_results.py plot RESULTS OUT [--below UNITS | --ymin VALUE] [--run K]
      RESULTS is written by the likelihood plot (equilibrium_type P): records in pairs,
      "gamma  lower-bound log-likelihood" then "upper-bound log-likelihood". Draws both
      bounds against gamma, marks the maximum of the lower bound and shades the identified
      set of gamma (the grid points where the upper bound reaches that maximum).

  plot_results.py interval RESULTS OUT [--below UNITS | --ymin VALUE] [--run K] [--names ...]
      RESULTS is written by the interval estimation (rho_type I): rows of log-likelihood,
      rho_x, rho_e, gamma, constant, coefficients; rho_e = rho_x in the first, gamma held at
      0.001 in the second, rho_e fixed at 0, 0.1, ... in the rest. Draws the log-likelihood
      and gamma against the fixed rho_e and shades the 95% profile-likelihood interval.

  plot_results.py bootstrap RESULTS OUT [--names NAME ...]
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
import csv
import math
import os
import re
import sys

# Installed as norv-plot; messages carry the name it was run by.
PROG = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "plot_results.py"
FORMATS = {".png": "png", ".pdf": "pdf", ".svg": "svg"}

# chi-square(1) 95% quantile over 2: the drop in log-likelihood that a 95% profile-
# likelihood interval allows.
PROFILE_DROP = 3.841458820694124 / 2
# A free-format record longer than 1024 characters goes on over the next line; the line
# it breaks is then at least this long (an item takes at most 25 characters).
_WRAPPED_LINE = 1024 - 25 + 1

_SEP = re.compile(r"[\s,]+")


class Refusal(Exception):
    """The input cannot be drawn; the message says what was found (exit status 1)."""


class UsageError(Exception):
    """The command line asks for something this script does not do (exit status 2)."""


def plural(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def say(text):
    """A line of the results on standard output. When the reader has gone away (output
    piped into head), the rest is dropped and the picture is still drawn."""
    try:
        print(text, flush=True)
    except BrokenPipeError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())


def _warn(message):
    print(f"{PROG}: {message}", file=sys.stderr)


# --------------------------------------------------------------------------------------
# Reading the files


class Record:
    """One record of the plain results file: its values and where it starts."""

    def __init__(self, line, tokens, values, length):
        self.line = line  # line number of its first line
        self.tokens = tokens
        self.values = values
        self.length = length  # characters of its last line

    def __len__(self):
        return len(self.values)


def _number(token):
    return float(token.replace("D", "E").replace("d", "e"))


def read_records(path):
    """One Record per non-blank line (the program writes one record per line)."""
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        raise Refusal(f"{path}: no such file")
    except IsADirectoryError:
        raise Refusal(f"{path}: is a directory, not a results file")
    except OSError as e:
        raise Refusal(f"{path}: cannot be read: {e.strerror or e}")
    records = []
    for lineno, line in enumerate(text.splitlines(), 1):
        stripped = line.rstrip("\r\n")
        tokens = [t for t in _SEP.split(stripped.strip()) if t]
        if not tokens:
            continue
        try:
            values = [_number(t) for t in tokens]
        except ValueError:
            shown = stripped.strip()
            if len(shown) > 60:
                shown = shown[:57] + "..."
            raise Refusal(f"{path}:{lineno}: not a record of numbers: {shown!r}")
        records.append(Record(lineno, tokens, values, len(stripped)))
    if not records:
        raise Refusal(f"{path}: empty file, no records")
    return records


def join_wrapped(records):
    """The records with each line that the writer broke at 1024 characters joined to
    the line that continues it."""
    out = []
    pending = None
    for r in records:
        if pending is not None:
            pending = Record(pending.line, pending.tokens + r.tokens, pending.values + r.values,
                             r.length)
        else:
            pending = r
        if pending.length < _WRAPPED_LINE:
            out.append(pending)
            pending = None
    if pending is not None:
        out.append(pending)
    return out


def uniform_rows(records):
    """The rows of a file whose rows are all alike (point estimates, bootstrap, interval),
    with records broken over several lines joined again; None when no reading makes the
    rows all of one length."""
    if len({len(r) for r in records}) == 1:
        return records
    if any(r.length >= _WRAPPED_LINE for r in records):
        joined = join_wrapped(records)
        if len({len(r) for r in joined}) == 1:
            return joined
    return None


def parameter_columns(header):
    """The parameters' names: the columns between loglik and converged (or the end) without
    the _se, _se_robust, _se_sim, _se_total and _limit columns that go with them."""
    start = header.index("loglik") + 1
    end = header.index("converged") if "converged" in header else len(header)
    suffixes = ("_se", "_se_robust", "_se_sim", "_se_total", "_limit")
    return [c for c in header[start:end] if not c.endswith(suffixes)]


def parameters_held(row):
    """The parameters that a CSV row (a dict in header order) holds: the non-empty ones."""
    return [c for c in parameter_columns(list(row)) if row[c].strip() != ""]


class ResultsCsv:
    """<results name>.csv: its rows as dicts (in header order)."""

    def __init__(self, path, rows):
        self.path = path
        self.rows = rows

    def modes(self):
        """The modes of the rows, in their order of appearance."""
        seen = []
        for r in self.rows:
            m = r.get("mode", "").strip()
            if m not in seen:
                seen.append(m)
        return seen


def read_csv(results_path, nrecords):
    """The CSV beside the results file, or None when there is none or it cannot serve
    (then a warning says why and the plain file is read alone)."""
    path = results_path + ".csv"
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "r", encoding="utf-8", errors="replace", newline="") as f:
            table = [r for r in csv.reader(f) if r]
    except (OSError, csv.Error) as e:
        _warn(f"warning: {path} not used: {e}")
        return None
    if not table:
        _warn(f"warning: {path} not used: empty")
        return None
    header = [h.strip() for h in table[0]]
    if "mode" not in header or "loglik" not in header:
        _warn(f"warning: {path} not used: no mode and loglik columns in its header")
        return None
    rows = []
    for n, r in enumerate(table[1:], 2):
        if len(r) != len(header):
            _warn(f"warning: {path} not used: line {n} has {len(r)} fields, "
                  f"the header {len(header)}")
            return None
        rows.append(dict(zip(header, r)))
    if len(rows) != nrecords:
        _warn(f"warning: {path} not used: {len(rows)} rows for {nrecords} records "
              f"in {results_path}")
        return None
    return ResultsCsv(path, rows)


# --------------------------------------------------------------------------------------
# What a results file holds

MODE_NAMES = {
    "point": "point estimates or bootstrap replications",
    "bounds": "the ends of a bounds search (equilibrium_type B or M)",
    "plot": "a likelihood plot (equilibrium_type P)",
    "interval": "an interval estimation (rho_type I)",
}
COMMAND_MODE = {"plot": "plot", "interval": "interval", "bootstrap": "point"}
COMMAND_NEEDS = {
    "plot": "a likelihood plot (equilibrium_type P)",
    "interval": "an interval estimation (rho_type I)",
    "bootstrap": "bootstrap replications (rows of point estimates)",
}
COMMAND_FOR_MODE = {"plot": "plot", "interval": "interval", "point": "bootstrap"}


def _same_value(tok_a, a, tok_b, b):
    return tok_a == tok_b or a == b or (math.isnan(a) and math.isnan(b))


def interval_steps(rows):
    """The step (1, 2, 3, ...) of each row of an interval estimation, or None when the rows
    are not one. A sequence starts with a row whose rho_e is its rho_x (the same value
    written twice) followed by one whose gamma is 0.001 (step 2); then come rows whose
    rho_e goes up from 0 by a constant step. Several sequences may follow each other
    (bootstrap, later runs)."""
    if not rows or len(rows[0]) < 6:
        return None

    def gamma_held(r):
        return abs(r.values[3] - 0.001) <= 1e-12

    steps = []
    increment = None
    for k, r in enumerate(rows):
        prev = steps[-1] if steps else None
        last_rho = rows[k - 1].values[2] if k else None
        rho = r.values[2]
        if prev == 1:
            goes_on = gamma_held(r)
        elif prev == 2:
            goes_on = abs(rho) <= 1e-9
        elif prev == 3:
            goes_on = rho > last_rho
        elif prev is not None:
            goes_on = abs(rho - last_rho - increment) <= 1e-9
        else:
            goes_on = False
        starts = _same_value(r.tokens[1], r.values[1], r.tokens[2], r.values[2]) and (
            gamma_held(rows[k + 1]) if k + 1 < len(rows) else not goes_on)
        if starts:
            steps.append(1)
        elif goes_on:
            if prev == 3:
                increment = rho - last_rho
            steps.append(prev + 1)
        else:
            return None
    return steps


def describe(records):
    """(phrase naming what the plain records look like, the mode they look like or None)."""
    n = len(records)
    lengths = [len(r) for r in records]
    if all(k == 1 for k in lengths):
        return f"{n} records of one value each, {MODE_NAMES['bounds']}", "bounds"
    if all(k == (2 if i % 2 == 0 else 1) for i, k in enumerate(lengths)):
        return f"{n} records alternating two values and one, {MODE_NAMES['plot']}", "plot"
    rows = uniform_rows(records)
    if rows is not None:
        width = len(rows[0])
        if interval_steps(rows) is not None:
            return f"{len(rows)} rows of {width} values, {MODE_NAMES['interval']}", "interval"
        return f"{len(rows)} rows of {width} values, {MODE_NAMES['point']}", "point"
    shown = sorted(set(lengths))
    return "records of mixed lengths (" + ", ".join(str(k) for k in shown) + " values)", None


def _hint(command, mode):
    other = COMMAND_FOR_MODE.get(mode)
    return f"; try: {PROG} {other}" if other and other != command else ""


def select_rows(command, path, records, table):
    """The records of the mode that the command draws, and the CSV rows beside them (None
    without the CSV). Refuses a CSV of another mode, naming the modes it holds."""
    wanted = COMMAND_MODE[command]
    if table is None:
        return records, None
    keep = [i for i, r in enumerate(table.rows) if r.get("mode", "").strip() == wanted]
    if not keep:
        modes = table.modes()
        if len(modes) == 1:
            found = (f"{plural(len(table.rows), 'row')} of mode {modes[0] or '(empty)'}, "
                     f"{MODE_NAMES.get(modes[0], 'an unknown mode')}")
        else:
            counts = [sum(1 for r in table.rows if r.get("mode", "").strip() == m) for m in modes]
            found = "rows of modes " + ", ".join(
                f"{m or '(empty)'} ({c})" for m, c in zip(modes, counts))
        hint = _hint(command, modes[0]) if len(modes) == 1 else ""
        raise Refusal(f"{table.path}: {found}; {command} draws {COMMAND_NEEDS[command]}{hint}")
    if len(keep) < len(records):
        _warn(f"note: using the {len(keep)} rows of mode {wanted} of the {len(records)} "
              f"in {path}")
    return [records[i] for i in keep], [table.rows[i] for i in keep]


def refuse_mode(command, path, records):
    found, mode = describe(records)
    raise Refusal(f"{path}: {found}; {command} draws {COMMAND_NEEDS[command]}"
                  f"{_hint(command, mode)}")


# --------------------------------------------------------------------------------------
# Likelihood plot


def plot_runs(path, records):
    """The grid points of each plot in the file: lists of (gamma, lower, upper). A record
    of two values opens a grid point, the one-value record after it closes it; a plot that
    starts again at a smaller gamma is another run. An unfinished grid point (no upper
    bound) is left out: the second list holds those records."""
    runs = []
    current = []
    open_point = None
    left_out = []
    for r in records:
        if len(r) == 2:
            if open_point is not None:
                left_out.append(open_point)
            open_point = r
        elif len(r) == 1 and open_point is not None:
            g = open_point.values[0]
            if current and not g > current[-1][0]:
                runs.append(current)
                current = []
            current.append((g, open_point.values[1], r.values[0]))
            open_point = None
        else:
            refuse_mode("plot", path, records)
    if open_point is not None:
        left_out.append(open_point)
    if current:
        runs.append(current)
    return runs, left_out


def pick_run(runs, wanted, what, unit):
    """Index of the run asked for (1-based; None: the last), with a note when there are
    several."""
    if wanted is not None and not 1 <= wanted <= len(runs):
        raise UsageError(f"--run {wanted}: the file holds {plural(len(runs), what)}")
    k = len(runs) if wanted is None else wanted
    if len(runs) > 1:
        sizes = ", ".join(str(len(r)) for r in runs)
        _warn(f"note: the file holds {plural(len(runs), what)} ({sizes} {unit}); drawing number {k}"
              + ("" if wanted is not None else " (the last); --run K for another"))
    return k - 1


def intervals(indices):
    """Runs of consecutive indices: [(first, last), ...]."""
    out = []
    for i in indices:
        if out and i == out[-1][1] + 1:
            out[-1] = (out[-1][0], i)
        else:
            out.append((i, i))
    return out


def finite(v):
    return v is not None and math.isfinite(v)


def identified_set(lower, upper):
    """Indices of the grid points where the upper bound reaches the maximum of the lower
    bound, and that maximum's index. None for the set when no upper bound is finite."""
    best = max((i for i in range(len(lower)) if finite(lower[i])), key=lambda i: lower[i])
    if not any(finite(u) for u in upper):
        return None, best
    return [i for i in range(len(upper)) if finite(upper[i]) and upper[i] >= lower[best]], best


def y_range(top, need, values, below=None, ymin=None):
    """(bottom, top) of the log-likelihood axis.

    By default the axis goes down max(10, 1.5 (top - need)) units below the top (so that
    `need`, the lowest level that must be seen, sits well inside), or to just below the
    lowest value when all values fit in that. `below` sets the units below the top
    instead, `ymin` the bottom itself."""
    if ymin is not None:
        bottom = ymin
    elif below is not None:
        bottom = top - below
    else:
        bottom = top - max(10.0, 1.5 * (top - need))
        lowest = min([v for v in values if finite(v)] + [need])
        if lowest >= bottom:
            bottom = lowest - max(0.05 * (top - lowest), 0.5)
    if not bottom < top:
        raise UsageError(f"the axis would end at {bottom:.6g}, not below the maximum "
                         f"{top:.6g}")
    return bottom, top + max(0.05 * (top - bottom), 0.1)


def _g(x, digits=4):
    s = f"{x:.{digits}g}"
    return "0" if s == "-0" else s


def describe_points(xs, idx, digits=4):
    """'0.444 to 1.33, 2.67' for the grid points idx (runs of neighbours as ranges)."""
    parts = []
    for a, b in intervals(idx):
        parts.append(_g(xs[a], digits) if a == b else f"{_g(xs[a], digits)} to {_g(xs[b], digits)}")
    return ", ".join(parts)


def grid_points(idx, n):
    """'2 to 4, 7 of 10': the 1-based numbers of the grid points idx."""
    parts = [f"{a + 1}" if a == b else f"{a + 1} to {b + 1}" for a, b in intervals(idx)]
    return ", ".join(parts) + f" of {n}"


def set_text(xs, idx, digits=4, union=" union "):
    """'[0.5, 1] union {2}': the grid points idx as intervals, a lone point as itself."""
    return union.join(f"[{_g(xs[a], digits)}, {_g(xs[b], digits)}]" if a != b
                      else f"{{{_g(xs[a], digits)}}}" for a, b in intervals(idx))


def draw_plot(path, out, fmt, below=None, ymin=None, run=None):
    records = read_records(path)
    table = read_csv(path, len(records))
    records, _ = select_rows("plot", path, records, table)
    runs, left_out = plot_runs(path, records)
    if not runs:
        raise Refusal(f"{path}: no complete grid point; {describe(records)[0]}")
    for r in left_out:
        _warn(f"warning: line {r.line} (gamma = {r.values[0]:.6g}): grid point without "
              "its upper bound, left out")
    points = runs[pick_run(runs, run, "plot", "grid points")]
    if len(points) < 2:
        raise Refusal(f"{path}: too few records: 1 complete grid point (gamma = "
                      f"{points[0][0]:.6g}); a plot needs at least 2")
    gammas = [p[0] for p in points]
    lower = [p[1] for p in points]
    upper = [p[2] for p in points]
    # A failed estimation can leave NaN or Infinity in the file: such a point is drawn as a
    # gap and is never taken for the maximum nor put in the identified set.
    if not any(finite(v) for v in lower):
        raise Refusal(f"{path}: no grid point has a finite lower-bound log-likelihood "
                      f"({len(points)} grid points)")
    lower = [v if finite(v) else float("nan") for v in lower]
    upper = [v if finite(v) else float("nan") for v in upper]
    in_set, best = identified_set(lower, upper)
    lmax = lower[best]
    finite_upper = [v for v in upper if finite(v)]
    top = max(finite_upper + [lmax])
    bottom, axis_top = y_range(top, lmax, lower + upper, below, ymin)

    say(f"maximum of the lower bound: {lmax:.10g} at gamma = {gammas[best]:.10g}")
    if finite_upper:
        ubest = max((i for i in range(len(upper)) if finite(upper[i])), key=lambda i: upper[i])
        say(f"maximum of the upper bound: {upper[ubest]:.10g} at gamma = {gammas[ubest]:.10g}")
    n = len(gammas)
    if in_set is None:
        say("identified set of gamma: not determined (no finite upper-bound log-likelihood)")
    elif not in_set:
        say(f"identified set of gamma: empty on the grid (no upper bound reaches {lmax:.10g})")
    else:
        say(f"identified set of gamma: {set_text(gammas, in_set, 6)} (grid points "
            f"{grid_points(in_set, n)}: upper bound >= {lmax:.10g}, the maximum of the "
            "lower bound)")
        if in_set[-1] == n - 1:
            say(f"note: the set reaches the end of the grid (gamma = {_g(gammas[-1], 6)}); "
                "it may go on beyond")
    crossed = [i for i in range(n) if finite(lower[i]) and finite(upper[i]) and upper[i] < lower[i]]
    if crossed:
        say(f"warning: upper bound below the lower bound at gamma = "
            f"{describe_points(gammas, crossed, 6)}: an estimate there fell short of its "
            "maximum")
    clipped = {}
    for name, curve in (("lower", lower), ("upper", upper)):
        idx = [i for i in range(n) if finite(curve[i]) and curve[i] < bottom]
        clipped[name] = idx
        if idx:
            say(f"{name} bound below the axis ({bottom:.6g}) at gamma = "
                f"{describe_points(gammas, idx, 6)} (down to "
                f"{min(curve[i] for i in idx):.6g})")

    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    if in_set:
        to_end = " (to the end of the grid)" if in_set[-1] == n - 1 else ""
        _shade(ax, gammas, in_set,
               f"identified set of {G}: {set_text(gammas, in_set, 3, ' ∪ ')}{to_end}")
    ax.plot(gammas, lower, "o-", color="tab:blue", label="lower bound", zorder=3)
    ax.plot(gammas, upper, "s--", color="tab:orange", label="upper bound", zorder=3)
    ax.axhline(lmax, color="tab:red", linewidth=0.8, linestyle=":")
    ax.plot([gammas[best]], [lmax], "*", color="tab:red", markersize=14, zorder=4,
            label=f"maximum of the lower bound: {lmax:.6g} at {G} = {_g(gammas[best], 3)}")
    for name, curve, color in (("lower", lower, "tab:blue"), ("upper", upper, "tab:orange")):
        idx = clipped[name]
        if idx:
            _mark_clipped(ax, gammas, curve, idx, bottom, color, f"{name} bound", G)
    ax.set_ylim(bottom, axis_top)
    pad = 0.02 * (gammas[-1] - gammas[0])
    ax.set_xlim(gammas[0] - pad, gammas[-1] + pad)
    ax.set_xlabel(f"{G} (peer effect)")
    ax.set_ylabel("log-likelihood")
    ax.set_title("Likelihood bounds against " + G)
    ax.grid(True, alpha=0.3)
    _legend_below(fig, [ax])
    _save(fig, out, fmt)


# --------------------------------------------------------------------------------------
# Interval estimation over rho_e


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
        params = parameter_columns(list(table_rows[0])) if table_rows else None
        if params is not None and len(params) == width:
            return params
        _warn(f"warning: {path}.csv names {len(params) if params else 0} parameters for "
              f"{width} columns; default names used")
    return ["rho_x", "rho_e", "gamma", "constant"] + [f"x{k}" for k in range(1, width - 3)]


def profile_interval(rhos, logliks):
    """Indices of the grid points whose log-likelihood is within PROFILE_DROP of the best,
    and the best's index."""
    ok = [i for i in range(len(rhos)) if finite(logliks[i])]
    best = max(ok, key=lambda i: logliks[i])
    return [i for i in ok if logliks[i] >= logliks[best] - PROFILE_DROP], best


def draw_interval(path, out, fmt, below=None, ymin=None, run=None, names=None):
    records = read_records(path)
    table = read_csv(path, len(records))
    records, table_rows = select_rows("interval", path, records, table)
    rows = uniform_rows(records)
    steps = interval_steps(rows) if rows is not None else None
    if steps is None:
        refuse_mode("interval", path, records)
    # one sequence per start (step 1)
    runs = []
    for r, s in zip(rows, steps):
        if s == 1:
            runs.append([])
        runs[-1].append(r)
    which = pick_run(runs, run, "sequence", "rows")
    seq = runs[which]
    k0 = sum(len(r) for r in runs[:which])
    seq_table = table_rows[k0:k0 + len(seq)] if table_rows is not None else None
    labels = interval_names(path, seq, seq_table, names)
    grid = seq[2:]
    if len(grid) < 2:
        raise Refusal(f"{path}: too few records: {plural(len(seq), 'row')} of an interval "
                      f"estimation, {len(grid)} with rho_e fixed; the profile needs at least 2")
    rhos = [r.values[2] for r in grid]
    ll = [r.values[0] if finite(r.values[0]) else float("nan") for r in grid]
    gam = [r.values[3] if finite(r.values[3]) else float("nan") for r in grid]
    if not any(finite(v) for v in ll):
        raise Refusal(f"{path}: no row with rho_e fixed has a finite log-likelihood "
                      f"({len(grid)} rows)")
    inside, best = profile_interval(rhos, ll)
    step1, step2 = seq[0].values, seq[1].values
    threshold = ll[best] - PROFILE_DROP
    bottom, axis_top = y_range(ll[best], threshold, ll, below, ymin)

    n = len(grid)
    say(f"interval estimation: {n} rows with rho_e fixed ({_g(rhos[0], 6)} to "
        f"{_g(rhos[-1], 6)})" + ("" if n >= 10 else ", unfinished"))
    say(f"best log-likelihood: {ll[best]:.10g} at rho_e = {rhos[best]:.10g} "
        f"(gamma = {gam[best]:.6g})")
    say(f"95% profile-likelihood interval of rho_e: {set_text(rhos, inside, 6)} (grid points "
        f"{grid_points(inside, n)}: log-likelihood >= {threshold:.10g}, within "
        f"{PROFILE_DROP:.2f} of the best)")
    ends = []
    if inside[0] == 0:
        ends.append(f"its first point (rho_e = {_g(rhos[0], 6)})")
    if inside[-1] == n - 1:
        ends.append(f"its last point (rho_e = {_g(rhos[-1], 6)})")
    if ends:
        say("note: the interval reaches the end of the grid at " + " and ".join(ends)
            + "; it may go on beyond")
    say(f"rho_e = rho_x (step 1): log-likelihood {step1[0]:.10g}, rho_x = {step1[1]:.6g}, "
        f"gamma = {step1[3]:.6g}")
    say(f"gamma fixed at {step2[3]:.6g} (step 2): log-likelihood {step2[0]:.10g}, "
        f"rho_e = {step2[2]:.6g}")
    width = max(12, max(len(s) for s in labels))
    say(" ".join(f"{h:>{width}}" for h in ["loglik"] + labels))
    for r in seq:
        say(" ".join(f"{v:>{width}.8g}" for v in r.values))
    clipped = [i for i in range(n) if finite(ll[i]) and ll[i] < bottom]
    if clipped:
        say(f"log-likelihood below the axis ({bottom:.6g}) at rho_e = "
            f"{describe_points(rhos, clipped, 6)} (down to {min(ll[i] for i in clipped):.6g})")

    plt = _pyplot()
    fig, (ax, axg) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.0),
                                  gridspec_kw={"height_ratios": [3, 2]})
    label = f"95% profile-likelihood interval of {RE}: {set_text(rhos, inside, 3, ' ∪ ')}"
    _shade(ax, rhos, inside, label)
    _shade(axg, rhos, inside, None)
    ax.plot(rhos, ll, "o-", color="tab:blue", label=f"log-likelihood, {RE} fixed", zorder=3)
    ax.axhline(threshold, color="tab:red", linewidth=0.8, linestyle=":",
               label=f"best $-$ {PROFILE_DROP:.2f} (half the 95% quantile of $\\chi^2_1$)")
    ax.plot([rhos[best]], [ll[best]], "*", color="tab:red", markersize=14, zorder=4,
            label=f"best: {ll[best]:.6g} at {RE} = {_g(rhos[best], 3)}")
    if finite(step1[0]) and finite(step1[1]) and finite(step1[3]):
        shown = bottom <= step1[0] <= axis_top
        if shown:
            ax.plot([step1[1]], [step1[0]], "D", color="tab:purple", zorder=4)
        axg.plot([step1[1]], [step1[3]], "D", color="tab:purple", zorder=4,
                 label=f"{RE} = {RX} estimated: log-likelihood {step1[0]:.6g}, "
                       f"{G} = {step1[3]:.3g}")
    if clipped:
        _mark_clipped(ax, rhos, ll, clipped, bottom, "tab:blue", "log-likelihood", RE)
    ax.set_ylim(bottom, axis_top)
    ax.set_ylabel("log-likelihood")
    ax.set_title("Profile likelihood over " + RE)
    ax.grid(True, alpha=0.3)
    axg.plot(rhos, gam, "o-", color="tab:gray", zorder=3, label=f"{G}, {RE} fixed")
    axg.set_xlabel(f"{RE} (correlation of the errors within a group)")
    axg.set_ylabel(G)
    axg.grid(True, alpha=0.3)
    _legend_below(fig, [ax, axg])
    _save(fig, out, fmt)


# --------------------------------------------------------------------------------------
# Bootstrap replications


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


def bootstrap_names(path, k, table_rows, names):
    if names:
        if len(names) != k:
            raise UsageError(f"{plural(len(names), 'name')} given for "
                             f"{plural(k, 'parameter')}")
        return names
    if table_rows is not None:
        held = [tuple(parameters_held(r)) for r in table_rows]
        if len(set(held)) == 1 and len(held[0]) == k:
            return list(held[0])
        _warn(f"warning: the parameters of {path}.csv do not match the rows' {k} values; "
              "default names used")
    return [f"b({j + 1})" for j in range(k)]


def draw_bootstrap(path, out, fmt, names):
    records = read_records(path)
    table = read_csv(path, len(records))
    records, table_rows = select_rows("bootstrap", path, records, table)
    rows = uniform_rows(records)
    if rows is None or len(rows[0]) < 2:
        refuse_mode("bootstrap", path, records)
    if table_rows is None and interval_steps(rows) is not None:
        refuse_mode("bootstrap", path, records)
    # A replication whose estimate failed (NaN or Infinity in its row) says nothing about
    # the spread of the estimates; it is left out of the statistics and the histograms.
    used = [r.values for r in rows if all(math.isfinite(v) for v in r.values[1:])]
    if len(used) < 2:
        raise Refusal(f"{path}: too few records: {plural(len(rows), 'row')}, {len(used)} of "
                      "finite values; a bootstrap needs at least 2")
    params = [r[1:] for r in used]
    ses = standard_errors(params)
    k = len(ses)
    labels = bootstrap_names(path, k, table_rows, names)
    say(plural(len(used), "replication"))
    if len(used) < len(rows):
        say(f"{plural(len(rows) - len(used), 'replication')} left out: values not finite")
    say(f"{'parameter':>12} {'mean':>16} {'bootstrap s.e.':>16}")
    for j in range(k):
        mean = sum(p[j] for p in params) / len(params)
        say(f"{labels[j]:>12} {mean:16.8g} {ses[j]:16.8g}")
    plt = _pyplot()
    cols = min(3, k)
    nrows = (k + cols - 1) // cols
    fig, axes = plt.subplots(nrows, cols, figsize=(3.6 * cols, 2.8 * nrows), squeeze=False)
    for j in range(nrows * cols):
        ax = axes[j // cols][j % cols]
        if j >= k:
            ax.axis("off")
            continue
        ax.hist([p[j] for p in params], bins=min(30, max(5, len(params) // 10)),
                color="tab:blue", edgecolor="white", linewidth=0.5)
        ax.set_title(f"{tex_name(labels[j])}  (s.e. {ses[j]:.4g})", fontsize=10)
        ax.tick_params(labelsize=8)
    fig.suptitle(f"Bootstrap replications: {len(used)}")
    fig.tight_layout()
    _save(fig, out, fmt)


# --------------------------------------------------------------------------------------
# Drawing


G = r"$\gamma$"
RE = r"$\rho_e$"
RX = r"$\rho_x$"
_TEX = {"gamma": G, "rho_e": RE, "rho_x": RX}


def tex_name(name):
    """A parameter's label in a figure: Greek letters for the model's own, other names as
    they are (a dollar sign would start mathematics)."""
    return _TEX.get(name, name.replace("$", r"\$"))


def _shade(ax, xs, idx, label):
    """Shades the grid points idx: a band from the first to the last of each run of
    neighbours, a narrow band around a lone point."""
    half = 0.012 * (max(xs) - min(xs))
    for k, (a, b) in enumerate(intervals(idx)):
        lo, hi = (xs[a], xs[b]) if a != b else (xs[a] - half, xs[a] + half)
        ax.axvspan(lo, hi, color="tab:green", alpha=0.18, linewidth=0,
                   label=label if k == 0 else None, zorder=1)


def _mark_clipped(ax, xs, curve, idx, bottom, color, what, xname):
    """Markers on the bottom edge at the points of the curve below the axis."""
    ax.plot([xs[i] for i in idx], [bottom] * len(idx), "v", color=color, markersize=8,
            clip_on=False, zorder=5,
            label=f"{what} below the axis at {xname} = {describe_points(xs, idx, 3)} "
                  f"(down to {min(curve[i] for i in idx):.6g})")


def _legend_below(fig, axes):
    handles, labels = [], []
    for a in axes:
        h, l = a.get_legend_handles_labels()
        handles += h
        labels += l
    fig.tight_layout()
    fig.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, 0.0), ncol=1,
               fontsize=8.5, frameon=False)


def _pyplot():
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        raise Refusal("matplotlib is needed to draw: apt-get install python3-matplotlib "
                      "(and run the script with /usr/bin/python3)")
    # Fonts embedded as TrueType (which publishers ask for), not Type 3.
    matplotlib.rcParams["pdf.fonttype"] = 42
    matplotlib.rcParams["ps.fonttype"] = 42
    # SVG element ids from a fixed salt, so that the same results give the same file.
    matplotlib.rcParams["svg.hashsalt"] = "norv"
    return plt


def _save(fig, out, fmt):
    # No creation date in the file: the same results give the same PDF or SVG.
    metadata = {"pdf": {"CreationDate": None}, "svg": {"Date": None}}.get(fmt)
    try:
        fig.savefig(out, format=fmt, dpi=200, bbox_inches="tight", metadata=metadata)
    except OSError as e:
        raise Refusal(f"{out}: cannot be written: {e.strerror or e}")


def output_format(out):
    ext = os.path.splitext(out)[1].lower()
    if ext not in FORMATS:
        given = f" (not {ext})" if ext else ""
        raise UsageError(f"{out}: the output's name must end in .png, .pdf or .svg{given}")
    return FORMATS[ext]


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog=PROG, description="Pictures of NORV results files (PNG, PDF or SVG, from "
        "the output's name).")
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
    args = ap.parse_args(argv)
    try:
        fmt = output_format(args.out)
        below, ymin = getattr(args, "below", None), getattr(args, "ymin", None)
        if below is not None and not (below > 0 and math.isfinite(below)):
            raise UsageError(f"--below {below:g}: must be a positive number")
        if ymin is not None and not math.isfinite(ymin):
            raise UsageError(f"--ymin {ymin:g}: must be a finite number")
        if args.kind == "plot":
            draw_plot(args.results, args.out, fmt, args.below, args.ymin, args.run)
        elif args.kind == "interval":
            draw_interval(args.results, args.out, fmt, args.below, args.ymin, args.run,
                          args.names)
        else:
            draw_bootstrap(args.results, args.out, fmt, args.names)
    except UsageError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 2
    except Refusal as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
