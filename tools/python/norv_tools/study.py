"""A study directory: its manifest of replications, study.json, the truth of a Monte Carlo
study, and the replications' seeds. Every replication is a complete working directory for
norv (DIR/rep-0001, ...)."""

import csv
import hashlib
import json
import os
import shutil
import time

from .errors import Refusal
from .readers import csv_rows, finite, number, read_utf8

TOOL = "norv-replicate"

# Files of a study directory.
MANIFEST = "manifest.csv"
STUDY = "study.json"
TRUTH = "truth.csv"
TASK_SCRIPT = "replicate-task.sh"
SLURM_SCRIPT = "replicate.sbatch"
SLURM_JOBS = "slurm.jobs"
JOBLOG = "parallel.joblog"
COLLECTED = "collected.csv"
SUMMARY = "summary.csv"
HISTOGRAMS = "histograms.png"

# Files of a replication directory besides norv's own. norv never uses these names.
SEED_FILE = "rep.seed"        # the replication's seed, one line
ATTEMPT_FILE = "rep.attempt"  # written by the task when it starts norv: host, pid, job, ...
EXIT_FILE = "rep.exit"        # written by the task when norv has exited by itself
OUT_FILE = "rep.out"          # norv's standard output and error, appended by every attempt

MANIFEST_COLUMNS = ["replication", "role", "seed", "directory"]
ORIGINAL, BOOTSTRAP, MONTECARLO = "original", "bootstrap", "montecarlo"  # roles and kinds


def rep_dir_name(rep):
    return "rep-{:04d}".format(rep)


# --------------------------------------------------------------------------------------
# Seeds

SEED_MAX = 2**31 - 2  # seeds are 1 .. 2^31-2: a positive 32-bit value survives any use


def replication_seeds(master, ids):
    """{replication id: seed}: reproducible from the master seed, no two alike.

    Each seed is a SHA-256 hash of (master, id, k) reduced to 1 .. 2^31-2, k = 0 unless
    that value is already taken by a smaller id, then 1, 2, ... So a replication's seed
    does not depend on how many replications follow it, and hashed seeds of neighbouring
    ids share no structure (consecutive seeds of a congruential generator would)."""
    taken = set()
    seeds = {}
    for rep in sorted(ids):
        k = 0
        while True:
            digest = hashlib.sha256("norv-replicate:{}:{}:{}".format(master, rep, k)
                                    .encode()).digest()
            seed = 1 + int.from_bytes(digest[:8], "big") % SEED_MAX
            if seed not in taken:
                break
            k += 1
        taken.add(seed)
        seeds[rep] = seed
    return seeds


def write_seed_file(rep_path, seed):
    with open(os.path.join(rep_path, SEED_FILE), "w") as f:
        f.write("{}\n".format(seed))


# --------------------------------------------------------------------------------------
# The manifest and study.json


def _no_study(study_dir, what):
    return Refusal("{}: no {}; make the study with `{} prepare`".format(study_dir, what, TOOL))


def read_manifest(study_dir):
    path = os.path.join(study_dir, MANIFEST)
    if not os.path.isfile(path):
        raise _no_study(study_dir, MANIFEST)
    table = csv_rows(read_utf8(path), path)
    if not table or table[0] != MANIFEST_COLUMNS:
        raise Refusal("{}: not a manifest of replications: its header is not {}".format(
            path, ",".join(MANIFEST_COLUMNS)))
    problems = []
    seen_ids, seen_seeds, seen_dirs = {}, {}, {}
    entries = []
    for line, fields in enumerate(table[1:], 2):
        row = dict(zip(MANIFEST_COLUMNS, fields))
        try:
            rep = int(row["replication"])
            seed = int(row["seed"])
        except (KeyError, ValueError):
            raise Refusal("{}: line {} is not a replication entry".format(path, line))
        if len(fields) != len(MANIFEST_COLUMNS) or not row["directory"]:
            raise Refusal("{}: line {} is not a replication entry".format(path, line))
        for what, value, seen in (("replication", rep, seen_ids), ("seed", seed, seen_seeds),
                                  ("directory", row["directory"], seen_dirs)):
            if value in seen:
                problems.append("{} line {}: {} {} is also on line {}".format(
                    MANIFEST, line, what, value, seen[value]))
            seen[value] = line
        entries.append({"replication": rep, "role": row["role"], "seed": seed,
                        "directory": row["directory"]})
    if problems:
        raise Refusal("duplicate replications in the manifest:\n  " + "\n  ".join(problems))
    return entries


def write_manifest(study_dir, entries):
    tmp = os.path.join(study_dir, MANIFEST + ".tmp")
    with open(tmp, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(MANIFEST_COLUMNS)
        for e in entries:
            w.writerow([e["replication"], e["role"], e["seed"], e["directory"]])
    os.replace(tmp, os.path.join(study_dir, MANIFEST))


def read_study(study_dir):
    path = os.path.join(study_dir, STUDY)
    if not os.path.isfile(path):
        raise _no_study(study_dir, STUDY)
    try:
        study = json.loads(read_utf8(path))
    except ValueError as e:
        raise Refusal("{}: not a study description: {}".format(path, e))
    if not isinstance(study, dict):
        raise Refusal("{}: not a study description".format(path))
    return study


def write_study(study_dir, kind, **facts):
    description = dict(kind=kind, **facts)
    description["created"] = time.strftime("%Y-%m-%d %H:%M:%S")
    with open(os.path.join(study_dir, STUDY), "w") as f:
        json.dump(description, f, indent=2)
        f.write("\n")


# --------------------------------------------------------------------------------------
# The truth of a Monte Carlo study: parameter,value rows


def parse_truth(text, path):
    """[(parameter, value)] of a truth table; refuses anything else, naming the line."""
    table = csv_rows(text, path)
    if not table or [c.strip() for c in table[0]] != ["parameter", "value"]:
        raise Refusal("{}: the first line must be the header parameter,value".format(path))
    truth, seen = [], {}
    for line, fields in enumerate(table[1:], 2):
        if len(fields) != 2 or not fields[0].strip():
            raise Refusal("{}: line {}: expected a parameter's name and its value, got {}".format(
                path, line, ",".join(fields)))
        name, value = fields[0].strip(), number(fields[1].strip())
        if not finite(value):
            raise Refusal("{}: line {}: the value of {} is not a finite number: {!r}".format(
                path, line, name, fields[1]))
        if name in seen:
            raise Refusal("{}: line {}: {} is also on line {}".format(path, line, name, seen[name]))
        seen[name] = line
        truth.append((name, value))
    if not truth:
        raise Refusal("{}: no parameter's true value".format(path))
    return truth


def read_truth_file(path):
    return parse_truth(read_utf8(path), path)


def read_truth(study_dir):
    """{parameter: true value} of a study; {} without truth.csv."""
    path = os.path.join(study_dir, TRUTH)
    return dict(read_truth_file(path)) if os.path.isfile(path) else {}


def write_truth(study_dir, truth):
    with open(os.path.join(study_dir, TRUTH), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["parameter", "value"])
        for name, value in truth:
            w.writerow([name, repr(value)])


# --------------------------------------------------------------------------------------
# Making the directory


def new_study_dir(path):
    """Makes the study's directory, or takes an empty one; True when it made it."""
    if os.path.exists(path):
        if not os.path.isdir(path) or os.listdir(path):
            raise Refusal("{} exists and is not empty: prepare makes a new study".format(path))
        return False
    os.makedirs(path)
    return True


def undo_study_dir(path, created):
    """After a failed prepare: remove the directory made for it, or, in a directory that
    was empty before, everything in it."""
    if created:
        shutil.rmtree(path, ignore_errors=True)
        return
    for name in os.listdir(path):
        p = os.path.join(path, name)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p, ignore_errors=True)
        else:
            os.remove(p)
