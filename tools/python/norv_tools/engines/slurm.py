"""A SLURM job array with one task per replication: the job script, its checks, and sbatch."""

import os
import re
import shutil
import subprocess
import time

from .. import study as st
from ..errors import Refusal
from .task import norv_command, script_text, task_body, write_executable

SIGNAL_SECONDS_MAX = 65535  # the largest lead that sbatch --signal takes
ARRAY_AT_ONCE = 100         # tasks running at once unless --limit says otherwise

_TIME = re.compile(r"(?:(\d+)-)?(\d+)(?::(\d+))?(?::(\d+))?")
TIME_FORMATS = ("minutes, minutes:seconds, hours:minutes:seconds, days-hours, "
                "days-hours:minutes or days-hours:minutes:seconds")


def time_limit_seconds(text):
    """The seconds of a time limit in sbatch's formats; None for no limit (0, INFINITE,
    UNLIMITED)."""
    t = text.strip()
    if t.upper() in ("INFINITE", "UNLIMITED"):
        return None
    m = _TIME.fullmatch(t)
    if not m:
        raise Refusal("--time {}: not a time limit; sbatch takes {}".format(text, TIME_FORMATS))
    days, first, second, third = m.groups()
    if days is not None:
        seconds = int(days) * 86400 + int(first) * 3600 + int(second or 0) * 60 + int(third or 0)
    elif second is None:
        seconds = int(first) * 60
    elif third is None:
        seconds = int(first) * 60 + int(second)
    else:
        seconds = int(first) * 3600 + int(second) * 60 + int(third)
    return seconds or None


class ArraySettings:
    """What the job array asks of SLURM (the defaults of the command line)."""

    cpus = 1
    time_limit = None      # sbatch --time, as given
    partition = None
    limit = None           # tasks at once
    signal_seconds = 300   # the lead of the time limit's warning
    max_requeues = 10
    norv = "norv"
    job_name = "norv-rep"
    extra = ()             # more #SBATCH lines

    def __init__(self, **given):
        for name, value in given.items():
            if not hasattr(ArraySettings, name):
                raise TypeError("no array setting {}".format(name))
            setattr(self, name, value)

    def check(self):
        """Refuses settings with which the array could not run as asked."""
        for what, value in (("--job-name", self.job_name), ("--partition", self.partition),
                            ("--time", self.time_limit)) + tuple(
                                ("--sbatch-option", e) for e in self.extra):
            if value is not None:
                script_text(what, value)
        if self.cpus < 1:
            raise Refusal("--cpus-per-task {}: each task needs at least one CPU".format(self.cpus))
        if self.limit is not None and self.limit < 1:
            raise Refusal("--limit {}: at least one task must run at a time".format(self.limit))
        if self.max_requeues < 0:
            raise Refusal("--max-requeues {}: must not be negative".format(self.max_requeues))
        lead = self.signal_seconds
        if not 1 <= lead <= SIGNAL_SECONDS_MAX:
            raise Refusal("--signal-seconds {}: must be from 1 to {}".format(lead, SIGNAL_SECONDS_MAX))
        seconds = time_limit_seconds(self.time_limit) if self.time_limit else None
        if seconds is not None and seconds <= lead:
            raise Refusal(
                "--time {} ({} s) is not longer than the signal lead --signal-seconds {}: every "
                "task would be told of its time limit as it starts, stop norv and requeue itself "
                "without getting on; give a longer --time or a --signal-seconds below {}".format(
                    self.time_limit, seconds, lead, seconds))


def array_spec(ids):
    """'0-8' for consecutive ids, else '1,3,5-9'."""
    ids = sorted(ids)
    parts, start, prev = [], None, None
    for i in ids + [None]:
        if start is not None and (i is None or i != prev + 1):
            parts.append(str(start) if start == prev else "{}-{}".format(start, prev))
            start = None
        if i is not None and start is None:
            start = i
        prev = i
    return ",".join(parts)


def slurm_script(study_dir, ids, settings=None):
    a = settings or ArraySettings()
    study_dir = os.path.abspath(study_dir)
    limit = a.limit or min(len(ids), ARRAY_AT_ONCE)
    lines = ["#!/bin/bash",
             "#SBATCH --job-name={}".format(a.job_name),
             "#SBATCH --array={}%{}".format(array_spec(ids), limit),
             "#SBATCH --cpus-per-task={}".format(a.cpus),
             "#SBATCH --ntasks=1",
             "#SBATCH --requeue",
             # The batch shell hears of the time limit in advance, stops norv (its checkpoint
             # stays) and requeues the task, which then resumes.
             "#SBATCH --signal=B:USR1@{}".format(a.signal_seconds),
             "#SBATCH --open-mode=append",
             "#SBATCH --output={}/rep-%4a/slurm-%A_%a.out".format(study_dir)]
    if a.time_limit:
        lines.append("#SBATCH --time={}".format(a.time_limit))
    if a.partition:
        lines.append("#SBATCH --partition={}".format(a.partition))
    lines.extend("#SBATCH {}".format(e) for e in a.extra)
    lines += ["# Written by {} for the study in {}: task N runs replication N".format(st.TOOL, study_dir),
              "# (cd {}/rep-$(printf %04d $SLURM_ARRAY_TASK_ID) && {}),".format(study_dir, norv_command(a.norv)),
              "# resuming from its checkpoint when SLURM requeues it.",
              "export NORV_THREADS=${SLURM_CPUS_PER_TASK:-1}"]
    return "\n".join(lines) + "\n" + task_body(study_dir, a.norv, slurm=True, max_requeues=a.max_requeues)


def write_script(study_dir, ids, settings):
    settings.check()
    path = os.path.join(study_dir, st.SLURM_SCRIPT)
    write_executable(path, slurm_script(study_dir, ids, settings))
    return path


def submit(study_dir, script):
    """Hands the script to sbatch; records and returns the array's job id."""
    if shutil.which("sbatch") is None:
        raise Refusal("sbatch not found: is this a SLURM login node?")
    out = subprocess.run(["sbatch", "--parsable", script], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    if out.returncode != 0:
        raise Refusal("sbatch failed ({}): {}".format(out.returncode, out.stderr.strip()))
    job = out.stdout.strip().split(";")[0]
    with open(os.path.join(study_dir, st.SLURM_JOBS), "a") as f:
        f.write("{} {}\n".format(job, time.strftime("%Y-%m-%d %H:%M:%S")))
    return job
