"""The rules of the pictures, as plain functions of lists: the identified set of gamma, the
profile-likelihood interval of rho_e, the range of the log-likelihood axis, and the texts
that state them."""

from ..errors import UsageError
from ..readers import finite

# chi-square(1) 95% quantile over 2: the drop in log-likelihood that a 95% profile-
# likelihood interval allows.
PROFILE_DROP = 3.841458820694124 / 2


def intervals(indices):
    """Runs of consecutive indices: [(first, last), ...]."""
    out = []
    for i in indices:
        if out and i == out[-1][1] + 1:
            out[-1] = (out[-1][0], i)
        else:
            out.append((i, i))
    return out



def identified_set(lower, upper):
    """Indices of the grid points where the upper bound reaches the maximum of the lower
    bound, and that maximum's index. None for the set when no upper bound is finite."""
    best = max((i for i in range(len(lower)) if finite(lower[i])), key=lambda i: lower[i])
    if not any(finite(u) for u in upper):
        return None, best
    return [i for i in range(len(upper)) if finite(upper[i]) and upper[i] >= lower[best]], best


class Axis:
    """The bottom of the log-likelihood axis as asked for: `below` units below the top, or
    at `ymin`; by default (both None) the rule of y_range."""

    def __init__(self, below=None, ymin=None):
        self.below = below
        self.ymin = ymin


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


def g(x, digits=4):
    """x to the digits, '0' for a negative zero."""
    s = f"{x:.{digits}g}"
    return "0" if s == "-0" else s


def describe_points(xs, idx, digits=4):
    """'0.444 to 1.33, 2.67' for the grid points idx (runs of neighbours as ranges)."""
    parts = []
    for a, b in intervals(idx):
        parts.append(g(xs[a], digits) if a == b else f"{g(xs[a], digits)} to {g(xs[b], digits)}")
    return ", ".join(parts)


def grid_points(idx, n):
    """'2 to 4, 7 of 10': the 1-based numbers of the grid points idx."""
    parts = [f"{a + 1}" if a == b else f"{a + 1} to {b + 1}" for a, b in intervals(idx)]
    return ", ".join(parts) + f" of {n}"


def set_text(xs, idx, digits=4, union=" union "):
    """'[0.5, 1] union {2}': the grid points idx as intervals, a lone point as itself."""
    return union.join(f"[{g(xs[a], digits)}, {g(xs[b], digits)}]" if a != b
                      else f"{{{g(xs[a], digits)}}}" for a, b in intervals(idx))


def profile_interval(rhos, logliks):
    """Indices of the grid points whose log-likelihood is within PROFILE_DROP of the best,
    and the best's index."""
    ok = [i for i in range(len(rhos)) if finite(logliks[i])]
    best = max(ok, key=lambda i: logliks[i])
    return [i for i in ok if logliks[i] >= logliks[best] - PROFILE_DROP], best
