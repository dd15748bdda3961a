"""Shared pieces of the norv-replicate tests: the package on the import path, the tool as a
command, the built binaries, small cases."""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
FAKE_NORV = os.path.join(HERE, "fake_norv.py")
QUICKSTART = os.path.join(SOURCE, "examples", "quickstart")

# The package itself, for the tests of its pieces (no __pycache__ in the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE, "tools", "python"))
# norv-replicate as a command: the one-file form that the build makes (CTest names it), else
# the source tree's launcher.
TOOL = os.environ.get("NORV_REPLICATE") or os.path.join(SOURCE, "tools", "replicate", "norv-replicate")

from norv_tools.parmfile import ParmFile  # noqa: E402


def binary(env_name, target):
    """A built binary: from the environment (CTest passes them), else build/release."""
    path = os.environ.get(env_name) or os.path.join(SOURCE, "build", "release", target)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("{} not built (set {})".format(target, env_name))
    return path


def run_tool(*args, env=None, check=None, timeout=600):
    """Runs norv-replicate as a command; returns the CompletedProcess."""
    out = subprocess.run([sys.executable, TOOL] + [str(a) for a in args], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True, env=env, timeout=timeout)
    if check is not None and out.returncode != check:
        raise AssertionError("norv-replicate {} exited {} (expected {}):\n{}\n{}".format(
            " ".join(map(str, args)), out.returncode, check, out.stdout, out.stderr))
    return out


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="norv-rep-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)


def make_case(path, nobs=None, parmsa=True, edits=None):
    """A case directory from the shipped example: parm.dat, data.txt (its first nobs rows
    with parm.dat's nobs set to match, when given), parmsa.dat."""
    os.makedirs(path)
    parm = ParmFile(os.path.join(QUICKSTART, "parm.dat"))
    with open(os.path.join(QUICKSTART, "data.txt"), "rb") as f:
        data = f.read().splitlines(True)
    if nobs is not None:
        data = data[:nobs]
        parm.set("nobs", str(nobs))
    for name, value in (edits or {}).items():
        parm.set(name, value)
    parm.write(os.path.join(path, "parm.dat"))
    with open(os.path.join(path, "data.txt"), "wb") as f:
        f.write(b"".join(data))
    if parmsa:
        with open(os.path.join(path, "parmsa.dat"), "w") as f:
            f.write("ns\n10\nnt\n5\nt\n2.0\nrt\n0.5\neps\n0.01\n")
    return path


def fake_norv_command(path):
    """An executable that runs the stand-in norv with this interpreter."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec {} {} \"$@\"\n".format(sys.executable, FAKE_NORV))
    os.chmod(path, 0o755)
    return path


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))
