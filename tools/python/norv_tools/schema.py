"""The columns of norv's results table, <results name>.csv: a header, then one row per row
of the results file.

The tools find every column by its name and pass over the columns they do not know, so
that a table with more columns than these (a newer norv) still reads. norv writes

  mode, step, replication, bound, gamma_bound, above_search_top, fixed_gamma, fixed_rho_e,
  loglik, then per parameter <p>, <p>_se, <p>_se_robust (and whatever other figures of
  its standard error norv gives: <p>_se_sim, <p>_se_total, <p>_se_...) and <p>_limit
  (whether the estimate lies at or near a limit of the likelihood), then converged,
  reason, gradient_norm, predicted_gain, nsim, simulator, rule, seed, evaluations,
  seconds, and possibly more.

The parameters are the columns between loglik and converged (or the end) that are none
of these: a column named in this module, a standard error of a parameter (a name ending
in one of SE_SUFFIXES, or <p>_se_... or <p>_limit for a parameter p before it), a column of the
likelihood-ratio test (lr_...) or of the standard errors as a whole (se_...).
"""

from .errors import Refusal

HEAD = ("mode", "step", "replication", "bound", "gamma_bound", "above_search_top",
        "fixed_gamma", "fixed_rho_e", "loglik")
TAIL = ("converged", "reason", "gradient_norm", "predicted_gain", "nsim", "simulator", "rule",
        "seed", "evaluations", "seconds")
SE_SUFFIXES = ("_se", "_se_robust", "_se_sim", "_se_total")
# Prefixes of the columns that belong to an estimate as a whole, not to one parameter.
ESTIMATE_PREFIXES = ("lr_", "se_")

# What tells two rows of one run apart.
ROW_KEY = ("mode", "step", "replication", "fixed_gamma", "fixed_rho_e")
# What makes rows of several runs the same estimate: a mode's step, at the same fixed
# values (a bounds search or an interval over rho_e makes several estimates a run).
ESTIMATE_KEY = ("mode", "step", "fixed_gamma", "fixed_rho_e")

POINT = "point"
BOOTSTRAP = "bootstrap"  # the mode of a bootstrap replication's rows


def csv_path(results_path):
    return results_path + ".csv"


def _not_a_parameter(column, parameters):
    if column in HEAD or column in TAIL or column.startswith(ESTIMATE_PREFIXES):
        return True
    if column.endswith(SE_SUFFIXES):
        return True
    return any(column.startswith(p + "_se_") or column == p + "_limit" for p in parameters)


def parameter_columns(header):
    """The parameters' names, in the table's order."""
    if "loglik" not in header:
        raise Refusal("results without a loglik column: {}".format(",".join(header)))
    start = header.index("loglik") + 1
    end = header.index("converged") if "converged" in header else len(header)
    parameters = []
    for column in header[start:end]:
        if not _not_a_parameter(column, parameters):
            parameters.append(column)
    return parameters


def parameters_held(row):
    """The parameters that a row (a dict in header order) holds: the non-empty ones."""
    return [c for c in parameter_columns(list(row)) if row[c].strip() != ""]


def header_for(parameters):
    """The columns of a table of these parameters, for rows read from the free-format
    results file: the identifying columns, each parameter with its two standard errors,
    the tail."""
    header = list(ROW_KEY) + ["loglik"]
    for p in parameters:
        header += [p, p + "_se", p + "_se_robust"]
    return header + list(TAIL)


def is_false(text):
    return text.strip().lower() in ("0", "f", "false", ".false.", "no", "n")
