"""matplotlib: the pieces of the figures (shaded sets, markers for points below the axis,
the legend under the axes), the output's format from its name, and saving it so that the
same results give the same file."""

import os

from ..errors import Refusal, UsageError
from .rules import describe_points, intervals

FORMATS = {".png": "png", ".pdf": "pdf", ".svg": "svg"}

G = r"$\gamma$"
RE = r"$\rho_e$"
RX = r"$\rho_x$"
_TEX = {"gamma": G, "rho_e": RE, "rho_x": RX}


def tex_name(name):
    """A parameter's label in a figure: Greek letters for the model's own, other names as
    they are (a dollar sign would start mathematics)."""
    return _TEX.get(name, name.replace("$", r"\$"))


def shade(ax, xs, idx, label):
    """Shades the grid points idx: a band from the first to the last of each run of
    neighbours, a narrow band around a lone point."""
    half = 0.012 * (max(xs) - min(xs))
    for k, (a, b) in enumerate(intervals(idx)):
        lo, hi = (xs[a], xs[b]) if a != b else (xs[a] - half, xs[a] + half)
        ax.axvspan(lo, hi, color="tab:green", alpha=0.18, linewidth=0,
                   label=label if k == 0 else None, zorder=1)


def clipped_label(what, xname, xs, curve, idx):
    """The legend's words for the points idx of a curve below the axis."""
    return (f"{what} below the axis at {xname} = {describe_points(xs, idx, 3)} "
            f"(down to {min(curve[i] for i in idx):.6g})")


def mark_clipped(ax, xs, idx, bottom, color, label):
    """Markers on the bottom edge at the points idx, which are below the axis."""
    ax.plot([xs[i] for i in idx], [bottom] * len(idx), "v", color=color, markersize=8,
            clip_on=False, zorder=5, label=label)


def legend_below(fig, axes):
    handles, labels = [], []
    for a in axes:
        h, l = a.get_legend_handles_labels()
        handles += h
        labels += l
    fig.tight_layout()
    fig.legend(handles, labels, loc="upper center", bbox_to_anchor=(0.5, 0.0), ncol=1,
               fontsize=8.5, frameon=False)


def pyplot():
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


def save(fig, out, fmt):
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
