"""collect: the results rows of every finished replication in one table, after checking
that no replication's rows are there twice."""

import csv
import io
import os
import sys

from . import schema
from . import study as st
from .errors import EXIT_INCOMPLETE, EXIT_OK, Refusal
from .readers import finite, number
from .results import read_results
from .state import DONE, FAILED, replication_state

# The collected table puts these before norv's own columns (which have a replication and
# a seed of their own).
COLLECTED_COLUMNS = ["rep", "rep_role", "rep_seed", "rep_directory"]


class _Duplicates:
    """The checks for rows that are there twice, across the replications of a study."""

    def __init__(self):
        self.found = []
        self.vectors = {}  # (estimate, its values) -> the directory that has it

    def check_directory(self, e, header, rows, source):
        col = {c: i for i, c in enumerate(header)}
        keys, runs = set(), set()
        for r in rows:
            key = tuple(r[col[k]] if k in col else "" for k in schema.ROW_KEY)
            if key in keys:
                self.found.append("{}: two rows for {} in {}".format(
                    e["directory"], ", ".join("{}={}".format(k, v) for k, v in zip(schema.ROW_KEY, key) if v),
                    os.path.basename(source)))
            keys.add(key)
            if "replication" in col:
                runs.add(r[col["replication"]])
            if "seed" in col and r[col["seed"]] and number(r[col["seed"]]) != e["seed"]:
                self.found.append("{}: a row of seed {}, but the replication's seed is {} "
                                  "(a directory copied from another replication?)".format(
                                      e["directory"], r[col["seed"]], e["seed"]))
            self._check_values(e, col, key, r)
        if len(runs) > 1:
            self.found.append("{}: rows of {} runs (replication {}); a replication is one run".format(
                e["directory"], len(runs), ", ".join(sorted(runs, key=lambda s: number(s) or 0))))

    def _check_values(self, e, col, key, r):
        """Two replications with the same estimate to the last digit: one copied."""
        end = col["converged"] if "converged" in col else len(r)
        values = tuple(r[col["loglik"]:end])
        if not finite(number(r[col["loglik"]])):
            return
        estimate = key[:2] + key[3:]  # the row key without the replication
        other = self.vectors.get((estimate, values))
        if other is not None and other != e["directory"]:
            self.found.append("{} and {}: identical estimates".format(other, e["directory"]))
        self.vectors[(estimate, values)] = e["directory"]


def gather(study_dir):
    """Results of every finished replication, checked for duplicates.

    Returns (header, rows, problems): rows are (manifest entry, csv row); problems lists
    (replication, state, detail) of the replications that are missing or failed. Refuses
    duplicates: a row key twice in one directory, rows of several runs in one directory,
    rows of another seed than the replication's, or two replications with the same
    estimates."""
    entries = st.read_manifest(study_dir)
    header = header_from = None
    rows, problems = [], []
    duplicates = _Duplicates()
    for e in entries:
        path = os.path.join(study_dir, e["directory"])
        if not os.path.isdir(path):
            problems.append((e, "missing", "no directory {}".format(e["directory"])))
            continue
        state, detail = replication_state(path)
        if state != DONE:
            problems.append((e, state, detail))
            continue
        h, rs, source = read_results(path)
        if not rs:
            problems.append((e, FAILED, "norv completed without a results row"))
            continue
        if header is None:
            header, header_from = h, e["directory"]
        elif h != header:
            raise Refusal("{} has other result columns than {}:\n  {}\n  {}".format(
                e["directory"], header_from, ",".join(h), ",".join(header)))
        duplicates.check_directory(e, h, rs, source)
        rows.extend((e, r) for r in rs)
    if duplicates.found:
        raise Refusal("duplicate results, nothing collected:\n  " + "\n  ".join(duplicates.found))
    return header, rows, problems


def report_problems(problems, out=None):
    for e, state, detail in problems:
        print("  {} {}{}".format(e["directory"], state, ": " + detail if detail else ""),
              file=out or sys.stderr)


class Output:
    """A table written to a file, or to standard output for "-"; names in other encodings
    than UTF-8 (read as they were) are written back unchanged."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        if self.path == "-":
            sys.stdout.flush()
            self.f = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8",
                                      errors="surrogateescape", newline="")
            return self.f
        try:
            self.f = open(self.path, "w", encoding="utf-8", errors="surrogateescape", newline="")
        except OSError as e:
            raise Refusal("cannot write {}: {}".format(self.path, e.strerror or e))
        return self.f

    def __exit__(self, kind, error, traceback):
        try:
            if self.path == "-":
                self.f.flush()
                self.f.detach()
            else:
                self.f.close()
        except OSError as e:
            error = error or e
        if isinstance(error, OSError) and not isinstance(error, BrokenPipeError):
            raise Refusal("cannot write {}: {}".format(self.path, error.strerror or error))
        return False


def collect(study_dir, output):
    header, rows, problems = gather(study_dir)
    entries = st.read_manifest(study_dir)
    if header is None:
        print("{}: no finished replication to collect".format(study_dir), file=sys.stderr)
        report_problems(problems)
        return EXIT_INCOMPLETE
    with Output(output) as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(COLLECTED_COLUMNS + header)
        for e, r in rows:
            w.writerow([e["replication"], e["role"], e["seed"], e["directory"]] + r)
    done = len(entries) - len(problems)
    print("collected {} of {} replications ({} rows){}".format(
        done, len(entries), len(rows), "" if output == "-" else " into " + output), file=sys.stderr)
    if problems:
        print("not collected:", file=sys.stderr)
        report_problems(problems)
        return EXIT_INCOMPLETE
    return EXIT_OK
