"""Replications run by GNU parallel: an interrupted replication resumed with --resume-failed
(stand-in norv), and a small Monte Carlo study with the real norv-simulate and norv."""

import math
import os
import signal
import subprocess
import sys
import time
import unittest

import fake_norv
from parallel_check import require_gnu_parallel
from support import (TOOL, TempDirTest, binary, fake_norv_command, make_case, read_csv, run_tool)
from norv_tools import readers


def joblog(study):
    """GNU parallel's joblog: Seq, Host, Starttime, JobRuntime, Send, Receive, Exitval,
    Signal, Command for every job that ended."""
    with open(os.path.join(study, "parallel.joblog")) as f:
        return [line.split("\t") for line in f.read().splitlines()[1:]]


class ParallelCommandTest(TempDirTest):
    def test_command(self):
        case = make_case(self.path("case"), nobs=60)
        study = self.path("study")
        run_tool("prepare", study, "--reps", 3, "--seed", 1, "--from-dir", case, check=0)
        out = run_tool("parallel", study, "-j", 4, "--sshlogin", "2/node1", "--sshlogin", ":",
                       "--threads", 2, "--dry-run", check=0)
        cmd = out.stdout.split()
        self.assertEqual(cmd[:5], ["parallel", "--joblog", os.path.join(study, "parallel.joblog"),
                                   "--resume-failed", "-j"])
        self.assertEqual(cmd[5:10], ["4", "--sshlogin", "2/node1", "--sshlogin", ":"])
        self.assertEqual(cmd[cmd.index(":::"):], [":::", "0", "1", "2", "3"])
        self.assertIn("'NORV_THREADS=2 {} {{}}'".format(os.path.join(study, "replicate-task.sh")), out.stdout)
        self.assertTrue(os.access(os.path.join(study, "replicate-task.sh"), os.X_OK))


class ParallelResumeTest(TempDirTest):
    def setUp(self):
        super().setUp()
        require_gnu_parallel()

    def start(self, reps, seed, steps, **popen):
        """A bootstrap study run by `parallel -j 4` with a stand-in norv of `steps` steps:
        (study, norv, its environment, the running norv-replicate)."""
        case = make_case(self.path("case"), nobs=60)
        study = self.path("study")
        run_tool("prepare", study, "--reps", reps, "--seed", seed, "--from-dir", case, check=0)
        norv = fake_norv_command(self.path("norv"))
        env = dict(os.environ, FAKE_NORV_STEPS=str(steps), FAKE_NORV_STEP_SECONDS="0.1")
        run = subprocess.Popen([sys.executable, TOOL, "parallel", study, "-j", "4", "--norv", norv],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, **popen)
        return study, norv, env, run

    def wait_for_checkpoints(self, reps):
        deadline = time.monotonic() + 60
        while not all(os.path.exists(os.path.join(d, "check.dat")) for d in reps):
            self.assertLess(time.monotonic(), deadline, "no checkpoint in each of {}".format(reps))
            time.sleep(0.02)

    def test_killed_replication_resumes_with_resume_failed(self):
        study, norv, env, run = self.start(8, 17, 30)
        rep3 = os.path.join(study, "rep-0003")
        self.wait_for_checkpoints([rep3])
        os.kill(int(readers.read_fields(os.path.join(rep3, "rep.attempt"))["norv_pid"]), signal.SIGKILL)
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 3, out + err)
        self.assertIn("8 done, 0 running, 1 failed", out)
        self.assertEqual([r[6] for r in joblog(study) if r[-1].endswith(" 3")], ["137"])

        again = run_tool("parallel", study, "-j", "4", "--norv", norv, env=env, check=0)
        self.assertIn("9 done", again.stdout)
        # Only the failed task ran again, and it went on from its checkpoint.
        log = joblog(study)
        self.assertEqual(len(log), 10)
        self.assertEqual([r[6] for r in log if r[-1].endswith(" 3")], ["137", "0"])
        with open(os.path.join(rep3, "fake.log")) as f:
            starts = f.read().splitlines()
        self.assertEqual(starts[0], "fresh threads=1")
        self.assertRegex(starts[1], r"^resume \d+ threads=1$")
        run_tool("collect", study, check=0)
        rows = read_csv(os.path.join(study, "collected.csv"))
        manifest = {int(r[0]): int(r[2]) for r in read_csv(os.path.join(study, "manifest.csv"))[1:]}
        self.assertEqual(len(rows), 1 + 9)
        for r in rows[1:]:
            # Each row is the one a run with the replication's seed writes alone.
            self.assertEqual(",".join(r[4:]), fake_norv.row_for(manifest[int(r[0])]))

    def test_ctrl_c_stops_the_batch_in_one_line_and_the_same_command_goes_on(self):
        # As on a terminal: Ctrl-C sends SIGINT to the whole foreground process group.
        study, norv, env, run = self.start(3, 5, 100, start_new_session=True)
        reps = [os.path.join(study, "rep-000{}".format(i)) for i in range(4)]
        self.wait_for_checkpoints(reps)
        os.killpg(run.pid, signal.SIGINT)
        out, err = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 130, out + err)
        self.assertNotIn("Traceback", err)
        ours = [line for line in err.splitlines() if line.startswith("norv-replicate:")]
        self.assertEqual(len(ours), 1, err)
        self.assertIn("interrupted: GNU parallel stopped", ours[0])
        self.assertIn("run the same command again to go on", ours[0])
        again = run_tool("parallel", study, "-j", "4", "--norv", norv,
                         env=dict(env, FAKE_NORV_STEPS="3"), check=0)
        self.assertIn("4 done", again.stdout)
        for d in reps:
            with open(os.path.join(d, "fake.log")) as f:
                starts = f.read().splitlines()
            self.assertEqual(starts[0], "fresh threads=1")
            self.assertRegex(starts[-1], r"^resume \d+ threads=1$")


class ParallelMonteCarloTest(TempDirTest):
    """The real programs: norv-simulate makes the data, norv estimates under the task."""

    def setUp(self):
        super().setUp()
        require_gnu_parallel()
        self.norv = binary("NORV_BINARY", "norv")
        self.simulate = binary("NORV_SIMULATE_BINARY", "norv-simulate")

    def test_study(self):
        study = self.path("mc")
        run_tool("prepare", study, "--reps", 3, "--seed", 5, "--norv-simulate", self.simulate,
                 "--simulate", "--nobs 250 --nsim 20 --friends 1-3 --gamma 0.8", check=0)
        out = run_tool("parallel", study, "-j", 3, "--norv", self.norv, check=0)
        self.assertIn("3 done", out.stdout)
        run_tool("status", study, check=0)
        run_tool("collect", study, check=0)
        rows = read_csv(os.path.join(study, "collected.csv"))
        self.assertEqual([r[0] for r in rows[1:]], ["1", "2", "3"])
        gamma = rows[0].index("gamma")
        self.assertTrue(all(math.isfinite(float(r[gamma])) for r in rows[1:]))
        run_tool("summary", study, "--no-plots", check=0)
        table = read_csv(os.path.join(study, "summary.csv"))
        g = dict(zip(table[0], [r for r in table[1:] if r[1] == "gamma"][0]))
        self.assertEqual(float(g["truth"]), 0.8)
        self.assertEqual(g["n"], "3")
        estimates = [float(r[gamma]) for r in rows[1:]]
        self.assertAlmostEqual(float(g["mean"]), sum(estimates) / 3, places=12)

    def test_study_of_existing_runs(self):
        # Data made elsewhere (here by norv-simulate, as another program would), one run
        # directory each, and the truth in a file of one's own.
        runs = []
        for seed in (11, 12, 13):
            run = self.path("runs", "run-{}".format(seed))
            subprocess.run([self.simulate, "--nobs", "250", "--nsim", "20", "--friends", "1-3",
                            "--gamma", "0.6", "--seed", str(seed), "--out", run],
                           check=True, stdout=subprocess.DEVNULL)
            runs.append(run)
        with open(self.path("truth.csv"), "w") as f:
            f.write("parameter,value\nrho_x,0.3\ngamma,0.6\nconstant,-0.2\n")
        study = self.path("mc")
        run_tool("prepare", study, "--seed", 5, "--from-runs", *runs, "--truth",
                 self.path("truth.csv"), check=0)
        self.assertIn("3 done", run_tool("parallel", study, "-j", 3, "--norv", self.norv, check=0).stdout)
        run_tool("summary", study, "--no-plots", check=0)
        table = read_csv(os.path.join(study, "summary.csv"))
        g = dict(zip(table[0], [r for r in table[1:] if r[1] == "gamma"][0]))
        self.assertEqual((float(g["truth"]), g["n"]), (0.6, "3"))
        for rep, run in enumerate(runs, 1):
            with open(os.path.join(run, "data.dat"), "rb") as a, \
                    open(os.path.join(study, "rep-000{}".format(rep), "data.dat"), "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
