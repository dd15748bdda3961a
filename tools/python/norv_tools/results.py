"""The results rows of one run directory: <results name>.csv, or, where a norv without that
table wrote only the free-format results file, its rows under the same columns."""

import os

from . import schema
from .errors import Refusal
from .parmfile import ParmFile, parameter_names
from .readers import csv_rows, read_records, uniform_rows


def read_table(path):
    """(header, rows) of a results table; refuses a row of another width than the header.
    Bytes that are not UTF-8 (a data header's names in another encoding) are kept as they
    are, to be written out again unchanged."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    table = csv_rows(text, path)
    if not table:
        return [], []
    header, rows = table[0], table[1:]
    for line, r in enumerate(rows, 2):
        if len(r) != len(header):
            raise Refusal("{}: row {} has {} fields under a header of {}".format(
                path, line, len(r), len(header)))
    return header, rows


def _free_format_rows(path, width):
    """The rows of norv's free-format results file, each of `width` values as text."""
    with open(path, "rb") as f:
        if not f.read().strip():
            return []
    records = read_records(path)
    rows = uniform_rows(records)
    if rows is None or len(rows[0]) != width:
        found = sorted({len(r) for r in (rows or records)})
        raise Refusal("{}: rows of {} values, where parm.dat's estimate has {}".format(
            path, ", ".join(str(k) for k in found), width))
    return [r.tokens for r in rows]


def read_results(rep_path):
    """(header, rows, source) of a run directory's results: no rows where it has none."""
    parm = ParmFile(os.path.join(rep_path, "parm.dat"))
    name = parm.name("resultfile")
    path = os.path.join(rep_path, schema.csv_path(name))
    if os.path.isfile(path):
        header, rows = read_table(path)
        return header, rows, path
    free = os.path.join(rep_path, name)
    if not os.path.isfile(free):
        return [], [], path
    if parm.letter("equilibrium_type") not in "LHR" or parm.letter("rho_type") == "I":
        raise Refusal("{}: no {}; the rows of this mode need it".format(
            rep_path, schema.csv_path(name)))
    names = parameter_names(parm)
    header = schema.header_for(names)
    rows = []
    for i, values in enumerate(_free_format_rows(free, 1 + len(names)), 1):
        row = ["", "", str(i), "", "", values[0]]
        for v in values[1:]:
            row += [v, "", ""]
        rows.append(row + [""] * len(schema.TAIL))
    return header, rows, free
