"""What a results file holds: the mode its records look like, the rows of the mode a
command draws (from the CSV beside the file, when there), and the runs in it."""

import math
import os

from . import plural, prog, warn
from .. import schema
from ..errors import Refusal, UsageError
from ..readers import csv_rows, uniform_rows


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
    path = schema.csv_path(results_path)
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "rb") as f:
            table = csv_rows(f.read().decode("utf-8", "replace"), path)
    except (OSError, Refusal) as e:
        warn(f"warning: {path} not used: {e}")
        return None
    if not table:
        warn(f"warning: {path} not used: empty")
        return None
    header = [h.strip() for h in table[0]]
    if "mode" not in header or "loglik" not in header:
        warn(f"warning: {path} not used: no mode and loglik columns in its header")
        return None
    rows = []
    for n, r in enumerate(table[1:], 2):
        if len(r) != len(header):
            warn(f"warning: {path} not used: line {n} has {len(r)} fields, "
                 f"the header {len(header)}")
            return None
        rows.append(dict(zip(header, r)))
    if len(rows) != nrecords:
        warn(f"warning: {path} not used: {len(rows)} rows for {nrecords} records "
             f"in {results_path}")
        return None
    return ResultsCsv(path, rows)


MODE_NAMES = {
    "point": "point estimates or bootstrap replications",
    schema.BOOTSTRAP: "bootstrap replications",
    "bounds": "the ends of a bounds search (equilibrium_type B or M)",
    "plot": "a likelihood plot (equilibrium_type P)",
    "interval": "an interval estimation (rho_type I)",
}
# The modes of the rows that each command draws, the first of them that the table holds
# (a bootstrap series' rows have mode bootstrap; an older norv wrote them as point rows).
COMMAND_MODES = {"plot": ("plot",), "interval": ("interval",),
                 "bootstrap": (schema.BOOTSTRAP, schema.POINT)}
COMMAND_NEEDS = {
    "plot": "a likelihood plot (equilibrium_type P)",
    "interval": "an interval estimation (rho_type I)",
    "bootstrap": "bootstrap replications (rows of point estimates)",
}
COMMAND_FOR_MODE = {"plot": "plot", "interval": "interval", "point": "bootstrap",
                    schema.BOOTSTRAP: "bootstrap"}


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
    return f"; try: {prog()} {other}" if other and other != command else ""


def select_rows(command, path, records, table):
    """The records of the mode that the command draws, and the CSV rows beside them (None
    without the CSV). Refuses a CSV of another mode, naming the modes it holds."""
    if table is None:
        return records, None
    held = table.modes()
    wanted = next((m for m in COMMAND_MODES[command] if m in held), None)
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
        warn(f"note: using the {len(keep)} rows of mode {wanted} of the {len(records)} "
              f"in {path}")
    return [records[i] for i in keep], [table.rows[i] for i in keep]


def refuse_mode(command, path, records):
    found, mode = describe(records)
    raise Refusal(f"{path}: {found}; {command} draws {COMMAND_NEEDS[command]}"
                  f"{_hint(command, mode)}")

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
        warn(f"note: the file holds {plural(len(runs), what)} ({sizes} {unit}); drawing number {k}"
              + ("" if wanted is not None else " (the last); --run K for another"))
    return k - 1


