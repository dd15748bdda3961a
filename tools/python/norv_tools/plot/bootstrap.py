"""bootstrap: a histogram of each parameter over a bootstrap series' replications, and
each bootstrap standard error (the standard deviation over the replications)."""

from . import figures, plural, say, warn
from .. import schema
from ..errors import Refusal, UsageError
from ..readers import finite, read_records, uniform_rows
from ..stats import mean, sample_sd
from .shapes import interval_steps, read_csv, refuse_mode, select_rows


def bootstrap_names(path, k, table_rows, names):
    if names:
        if len(names) != k:
            raise UsageError(f"{plural(len(names), 'name')} given for "
                             f"{plural(k, 'parameter')}")
        return names
    if table_rows is not None:
        held = [tuple(schema.parameters_held(r)) for r in table_rows]
        if len(set(held)) == 1 and len(held[0]) == k:
            return list(held[0])
        warn(f"warning: the parameters of {path}.csv do not match the rows' {k} values; "
             "default names used")
    return [f"b({j + 1})" for j in range(k)]


def read_replications(path):
    """(the replications' parameter vectors with finite values, their CSV rows, how many
    rows there are)."""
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
    used = [r.values[1:] for r in rows if all(finite(v) for v in r.values[1:])]
    if len(used) < 2:
        raise Refusal(f"{path}: too few records: {plural(len(rows), 'row')}, {len(used)} of "
                      "finite values; a bootstrap needs at least 2")
    return used, table_rows, len(rows)


def draw(params, labels, ses, out, fmt):
    plt = figures.pyplot()
    k = len(ses)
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
        ax.set_title(f"{figures.tex_name(labels[j])}  (s.e. {ses[j]:.4g})", fontsize=10)
        ax.tick_params(labelsize=8)
    fig.suptitle(f"Bootstrap replications: {len(params)}")
    fig.tight_layout()
    figures.save(fig, out, fmt)


def draw_bootstrap(path, out, fmt, names):
    params, table_rows, nrows = read_replications(path)
    columns = [[p[j] for p in params] for j in range(len(params[0]))]
    ses = [sample_sd(c) for c in columns]
    labels = bootstrap_names(path, len(ses), table_rows, names)
    say(plural(len(params), "replication"))
    if len(params) < nrows:
        say(f"{plural(nrows - len(params), 'replication')} left out: values not finite")
    say(f"{'parameter':>12} {'mean':>16} {'bootstrap s.e.':>16}")
    for j, column in enumerate(columns):
        say(f"{labels[j]:>12} {mean(column):16.8g} {ses[j]:16.8g}")
    draw(params, labels, ses, out, fmt)
