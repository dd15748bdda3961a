"""GNU parallel for the tests: require_gnu_parallel() returns its path or skips the test
with the reason (not installed, or another program of that name, as moreutils ships)."""

import os
import shutil
import subprocess
import tempfile
import unittest


def require_gnu_parallel():
    exe = shutil.which("parallel")
    if exe is None:
        raise unittest.SkipTest("GNU parallel is not installed (Debian: parallel)")
    out = subprocess.run([exe, "--version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True, timeout=60)
    if "GNU parallel" not in out.stdout:
        raise unittest.SkipTest("{} is not GNU parallel: {}".format(exe, (out.stdout or out.stderr).strip()[:80]))
    # It must run jobs and keep a joblog, which --resume-failed reads.
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "joblog")
        run = subprocess.run([exe, "--joblog", log, "-j", "2", "exit {}", ":::", "0", "3"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                             timeout=60)
        with open(log) as f:
            exits = sorted(line.split("\t")[6] for line in f.read().splitlines()[1:])
        if run.returncode != 1 or exits != ["0", "3"]:
            raise unittest.SkipTest("GNU parallel does not run jobs here (status {}, joblog exits {}): {}".format(
                run.returncode, exits, run.stderr.strip()[:200]))
    return exe
