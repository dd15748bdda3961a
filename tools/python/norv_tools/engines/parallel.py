"""GNU parallel running the replications' tasks, on this machine or over ssh, with a joblog
that --resume-failed reads: the same command again runs what failed or never ran."""

import os
import shlex
import shutil
import subprocess

from .. import study as st
from ..errors import EXIT_INCOMPLETE, EXIT_OK, Interrupted, Refusal
from ..state import counts_text, status_counts
from .task import task_body, write_executable


def gnu_parallel():
    exe = shutil.which("parallel")
    if exe is None:
        raise Refusal("GNU parallel not found (Debian: apt-get install parallel)")
    out = subprocess.run([exe, "--version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True)
    if "GNU parallel" not in out.stdout:
        raise Refusal("{} is not GNU parallel (moreutils ships another program of that name)".format(exe))
    return exe


def task_script(study_dir, norv="norv"):
    header = ("#!/bin/bash\n# Written by {} for the study in {}: `{} N` runs replication N\n"
              "# (threads from NORV_THREADS, default 1), resuming from its checkpoint.\n"
              "export NORV_THREADS=${{NORV_THREADS:-1}}\n").format(
                  st.TOOL, os.path.abspath(study_dir), st.TASK_SCRIPT)
    return header + task_body(study_dir, norv, slurm=False)


def write_task_script(study_dir, norv):
    write_executable(os.path.join(study_dir, st.TASK_SCRIPT), task_script(study_dir, norv))


class Batch:
    """How GNU parallel runs the tasks: jobs at once, on which hosts, threads of each norv,
    more options of its own."""

    def __init__(self, jobs=None, sshlogins=(), sshloginfile=None, threads=1, extra=()):
        self.jobs = jobs
        self.sshlogins = sshlogins
        self.sshloginfile = sshloginfile
        self.threads = threads
        self.extra = extra


def parallel_command(study_dir, ids, batch, parallel="parallel"):
    study_dir = os.path.abspath(study_dir)
    cmd = [parallel, "--joblog", os.path.join(study_dir, st.JOBLOG), "--resume-failed"]
    if batch.jobs is not None:
        cmd += ["-j", str(batch.jobs)]
    for s in batch.sshlogins:
        cmd += ["--sshlogin", s]
    if batch.sshloginfile:
        cmd += ["--sshloginfile", batch.sshloginfile]
    cmd += list(batch.extra)
    task = shlex.quote(os.path.join(study_dir, st.TASK_SCRIPT))
    cmd += ["NORV_THREADS={} {} {{}}".format(batch.threads, task), ":::"] + [str(i) for i in ids]
    return cmd


def run(study_dir, entries, cmd):
    """Runs GNU parallel and says how the replications stand afterwards.

    Ctrl-C on the terminal reaches GNU parallel too (the same process group), which then
    stops its jobs (each task stops its norv, whose checkpoint stays): this process waits
    for that rather than leave them behind, and says how to go on."""
    process = subprocess.Popen(cmd)
    interrupted = False
    while True:
        try:
            rc = process.wait()
            break
        except KeyboardInterrupt:
            interrupted = True
    counts = counts_text(status_counts(study_dir, entries))
    if interrupted:
        raise Interrupted("interrupted: GNU parallel stopped (status {}); {}; run the same "
                          "command again to go on".format(rc, counts))
    print("GNU parallel exited with status {}; {}".format(rc, counts))
    return EXIT_OK if rc == 0 else EXIT_INCOMPLETE

