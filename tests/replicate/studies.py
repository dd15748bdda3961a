"""Hand-made study directories for the collect and summary tests: a manifest, study.json
and, per replication, parm.dat, rep.seed, a results CSV and the task's state files."""

import csv
import json
import os

from support import QUICKSTART
from norv_tools import parmfile
from norv_tools import study as st

HEADER = ["mode", "step", "replication", "fixed_gamma", "fixed_rho_e", "loglik",
          "gamma", "gamma_se", "gamma_se_robust", "constant", "constant_se", "constant_se_robust",
          "converged", "reason", "nsim", "simulator", "rule", "seed", "evaluations", "seconds"]


# The table of a newer norv: more figures of each standard error, the likelihood-ratio
# test's columns, and columns the tools do not know at all, with values in them.
NEWER_HEADER = []
for _c in HEADER:
    NEWER_HEADER.append(_c)
    if _c.endswith("_se_robust"):
        NEWER_HEADER += [_c[:-len("robust")] + "sim", _c[:-len("robust")] + "total"]
    if _c == "loglik":
        NEWER_HEADER += ["se_kind"]
NEWER_HEADER[NEWER_HEADER.index("converged"):NEWER_HEADER.index("converged")] = ["lr_gamma", "lr_p_value"]
NEWER_HEADER.append("something_new")


def newer(old_row, mode=None):
    """A row under HEADER as a newer norv writes it (mode: another mode than the row's)."""
    values = dict(zip(HEADER, old_row))
    if mode:
        values["mode"] = mode
    return [values.get(c, "0.25") for c in NEWER_HEADER]


def row(seed, gamma, constant=0.0, gamma_se="", gamma_se_robust="", loglik=None, step="1",
        replication="1", converged="1", mode="point"):
    if loglik is None:
        loglik = -1000.0 - gamma - 3.0 * constant
    return [mode, step, replication, "", "", repr(loglik), repr(gamma), str(gamma_se),
            str(gamma_se_robust), repr(constant), "", "", converged, "", "50", "G", "L",
            str(seed), "20", "1.5"]


class Study:
    """A study directory with replications whose results are given row by row."""

    def __init__(self, root, kind, reps, truth=None):
        self.root = root
        os.makedirs(root)
        ids = range(0, reps + 1) if kind == "bootstrap" else range(1, reps + 1)
        self.seeds = {i: 1000 + 17 * i for i in ids}
        self.entries = []
        for i in ids:
            role = "original" if kind == "bootstrap" and i == 0 else (
                "bootstrap" if kind == "bootstrap" else "montecarlo")
            self.entries.append({"replication": i, "role": role, "seed": self.seeds[i],
                                 "directory": st.rep_dir_name(i)})
            d = self.dir(i)
            os.makedirs(d)
            parmfile.ParmFile(os.path.join(QUICKSTART, "parm.dat")).write(os.path.join(d, "parm.dat"))
            with open(os.path.join(d, "rep.seed"), "w") as f:
                f.write("{}\n".format(self.seeds[i]))
        st.write_manifest(root, self.entries)
        with open(os.path.join(root, "study.json"), "w") as f:
            json.dump({"kind": kind, "reps": reps, "seed": 1}, f)
        if truth:
            with open(os.path.join(root, "truth.csv"), "w", newline="") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(["parameter", "value"])
                for k, v in truth.items():
                    w.writerow([k, repr(v)])

    def dir(self, rep):
        return os.path.join(self.root, st.rep_dir_name(rep))

    def finish(self, rep, rows, header=HEADER, status=0):
        """Replication rep finished with exit status `status` and these results rows."""
        d = self.dir(rep)
        with open(os.path.join(d, "results.dat.csv"), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(header)
            w.writerows(rows)
        with open(os.path.join(d, "rep.exit"), "w") as f:
            f.write("status {}\nfinished 2024-01-01 12:00:00\nhost {}\n".format(status, os.uname().nodename))

    def attempt(self, rep, pid, host=None):
        """Replication rep started by the task: norv pid on host (this one by default)."""
        with open(os.path.join(self.dir(rep), "rep.attempt"), "w") as f:
            f.write("host {}\npid {}\nstarted 2024-01-01 12:00:00\njob \nrestarts 0\nnorv_pid {}\n".format(
                host or os.uname().nodename, pid, pid))
