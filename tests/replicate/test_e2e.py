"""End to end with the real norv: a bootstrap study of 8 replications run as a SLURM job
array with one task requeued while it runs, and by GNU parallel -j 4 with one norv killed
mid-way and the batch resumed with --resume-failed; the collected rows must be identical
to those of the same replications run one by one.

Run by hand:

    NORV_BINARY=build/release/norv python3 -m unittest -v test_e2e   (in tests/replicate)
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from parallel_check import require_gnu_parallel
from slurm_cluster import FINAL_STATES, SlurmCluster
from support import TOOL, binary, make_case, read_csv, run_tool
from norv_tools import readers
from norv_tools import study as st
from norv_tools.engines import task

REPS = 8
SEED = 8080


def require_norv_command_line(norv):
    """Skips unless norv reads a command line: an unknown option is a usage error (exit 2)."""
    with tempfile.TemporaryDirectory() as d:
        out = subprocess.run([norv, "--seed", "1", "--no-such-option"], cwd=d, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
    if out.returncode != 2:
        raise unittest.SkipTest("this norv has no command line yet (--seed): exit status {}: {}".format(
            out.returncode, out.stderr.strip()[:120]))


def without_seconds(header, rows):
    """Rows without the run time, the one field two runs of one replication may differ in."""
    keep = [i for i, c in enumerate(header) if c != "seconds"]
    return [[r[i] for i in keep] for r in rows]


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.norv = binary("NORV_BINARY", "norv")
        require_norv_command_line(self.norv)
        self.tmp = tempfile.mkdtemp(prefix="norv-rep-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # The shipped example's first 300 observations with one DFP search: a second or two a
        # run, long enough to be interrupted after its first checkpoint.
        self.case = make_case(os.path.join(self.tmp, "case"), nobs=300, edits={"nrestarts": "1"})

    def prepare(self, name):
        study = os.path.join(self.tmp, name)
        run_tool("prepare", study, "--reps", REPS, "--seed", SEED, "--from-dir", self.case, check=0)
        return study

    def one_by_one(self):
        """The same replications, each run alone by the task's command, one after another."""
        study = self.prepare("alone")
        for e in st.read_manifest(study):
            d = os.path.join(study, e["directory"])
            cmd = 'seed=$(cat rep.seed) && ' + task.norv_command(self.norv)
            out = subprocess.run(["bash", "-c", cmd], cwd=d, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
            self.assertEqual(out.returncode, 0, "{}: {}".format(e["directory"], out.stderr))
            with open(os.path.join(d, "rep.exit"), "w") as f:
                f.write("status 0\n")
        return self.collected(study)

    def collected(self, study):
        run_tool("collect", study, check=0)
        table = read_csv(os.path.join(study, "collected.csv"))
        self.assertEqual(len(table), 1 + REPS + 1)
        return without_seconds(table[0], table[1:])

    def wait_for_checkpoint(self, rep_path, timeout=120):
        deadline = time.monotonic() + timeout
        while not os.path.exists(os.path.join(rep_path, "check.dat")):
            self.assertLess(time.monotonic(), deadline, "{}: no checkpoint".format(rep_path))
            time.sleep(0.01)

    def test_slurm_array_with_a_requeued_task(self):
        with SlurmCluster(os.path.join(self.tmp, "cluster")) as c:
            study = self.prepare("slurm")
            out = run_tool("slurm", study, "--submit", "--norv", self.norv, env=c.env, check=0)
            job = out.stdout.split()[-1]
            rep3 = os.path.join(study, "rep-0003")
            deadline = time.monotonic() + 120
            while c.task_states(job).get(3, ("",))[0] != "RUNNING":
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            self.wait_for_checkpoint(rep3)
            c.requeue(job, 3)
            states = c.wait_for(job, lambda s: len(s) == REPS + 1 and all(
                v[0] in FINAL_STATES for v in s.values()), 900)
            self.assertEqual({s for s, _ in states.values()}, {"COMPLETED"}, states)
            self.assertEqual(states[3][1], 1)
            with open(os.path.join(rep3, "rep.out")) as f:
                self.assertEqual(f.read().count("== rep-0003"), 2)  # two attempts
            self.assertEqual(self.collected(study), self.one_by_one())

    def test_parallel_with_a_killed_norv_resumed(self):
        require_gnu_parallel()
        study = self.prepare("parallel")
        run = subprocess.Popen([sys.executable, TOOL, "parallel", study, "-j", "4", "--norv", self.norv],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        rep2 = os.path.join(study, "rep-0002")
        self.wait_for_checkpoint(rep2)
        os.kill(int(readers.read_fields(os.path.join(rep2, "rep.attempt"))["norv_pid"]), signal.SIGKILL)
        out, err = run.communicate(timeout=900)
        self.assertEqual(run.returncode, 3, out + err)
        self.assertIn("{} done, 0 running, 1 failed".format(REPS), out)
        run_tool("parallel", study, "-j", "4", "--norv", self.norv, check=0, timeout=900)
        with open(os.path.join(rep2, "rep.out")) as f:
            self.assertEqual(f.read().count("== rep-0002"), 2)
        self.assertEqual(self.collected(study), self.one_by_one())


if __name__ == "__main__":
    unittest.main()
