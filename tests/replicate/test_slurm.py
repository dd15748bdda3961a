"""On a real single-node SLURM cluster (skipped, with the reason, where one cannot start):
the harness itself with a job array of shell jobs, and norv-replicate's job array with a
stand-in norv, one task requeued while it runs."""

import os
import tempfile
import time
import unittest

import fake_norv
from slurm_cluster import FINAL_STATES, SlurmCluster
from support import fake_norv_command, make_case, read_csv, run_tool
from norv_tools import study as st


class SlurmTestCase(unittest.TestCase):
    cluster = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="norv-slurm-")
        cls.cluster = SlurmCluster(os.path.join(cls.tmp.name, "cluster"))
        try:
            cls.cluster.start()
        except unittest.SkipTest:
            cls.tmp.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        cls.tmp.cleanup()

    def requeue_when_running(self, job, task, ready):
        """Requeues array task `task` once it runs and ready() holds, and has it start again
        at once."""
        c = self.cluster
        deadline = time.monotonic() + 60
        while not (c.task_states(job).get(task, ("",))[0] == "RUNNING" and ready()):
            self.assertLess(time.monotonic(), deadline, "task {} never ran: {}".format(task, c.task_states(job)))
            time.sleep(0.05)
        c.requeue(job, task)

    def wait_all_final(self, job, count, timeout=180):
        return self.cluster.wait_for(
            job, lambda s: len(s) == count and all(v[0] in FINAL_STATES for v in s.values()), timeout)


class HarnessTest(SlurmTestCase):
    def test_array_with_a_requeued_task(self):
        d = os.path.join(self.tmp.name, "harness")
        os.makedirs(d)
        script = os.path.join(d, "job.sh")
        with open(script, "w") as f:
            f.write("#!/bin/bash\n#SBATCH --array=0-3%4\n#SBATCH --requeue\n"
                    "#SBATCH --output={0}/out-%4a.txt\n#SBATCH --open-mode=append\n"
                    "echo \"$SLURM_ARRAY_TASK_ID ${{SLURM_RESTART_COUNT:-0}} start\" >> {0}/trace\n"
                    "sleep 5\n"
                    "echo \"$SLURM_ARRAY_TASK_ID ${{SLURM_RESTART_COUNT:-0}} end\" >> {0}/trace\n".format(d))
        job = self.cluster.run("sbatch", "--parsable", script).stdout.strip()
        trace = os.path.join(d, "trace")

        def started():  # RUNNING comes before the script's first line, under load by seconds
            try:
                with open(trace) as f:
                    return "2 0 start" in f.read().splitlines()
            except FileNotFoundError:
                return False

        self.requeue_when_running(job, 2, started)
        states = self.wait_all_final(job, 4)
        self.assertEqual(states, {0: ("COMPLETED", 0), 1: ("COMPLETED", 0), 2: ("COMPLETED", 1),
                                  3: ("COMPLETED", 0)})
        with open(trace) as f:
            lines = sorted(f.read().split("\n")[:-1])
        # Task 2's first attempt was ended before its end; its second ran through.
        self.assertEqual(lines, ["0 0 end", "0 0 start", "1 0 end", "1 0 start", "2 0 start",
                                 "2 1 end", "2 1 start", "3 0 end", "3 0 start"])
        self.assertTrue(os.path.exists(os.path.join(d, "out-0002.txt")))


class ReplicateArrayTest(SlurmTestCase):
    def test_requeued_task_resumes_and_rows_match_single_runs(self):
        case = make_case(os.path.join(self.tmp.name, "case"), nobs=60)
        study = os.path.join(self.tmp.name, "study")
        run_tool("prepare", study, "--reps", 8, "--seed", 2024, "--from-dir", case, check=0)
        norv = fake_norv_command(os.path.join(self.tmp.name, "norv"))
        env = dict(self.cluster.env, FAKE_NORV_STEPS="20", FAKE_NORV_STEP_SECONDS="0.3")
        out = run_tool("slurm", study, "--submit", "--norv", norv, "--cpus-per-task", 2, env=env, check=0)
        job = out.stdout.split()[-1]
        rep3 = os.path.join(study, "rep-0003")
        self.requeue_when_running(job, 3, lambda: os.path.exists(os.path.join(rep3, "check.dat")))
        states = self.wait_all_final(job, 9)
        self.assertEqual({t: s for t, (s, _) in states.items()}, {t: "COMPLETED" for t in range(9)})
        self.assertEqual(states[3][1], 1)

        status = run_tool("status", study, check=0)
        self.assertIn("9 done, 0 running, 0 failed, 0 not started", status.stdout)
        with open(os.path.join(rep3, "fake.log")) as f:
            starts = f.read().splitlines()
        self.assertEqual(len(starts), 2, "rep-0003 was not requeued while it ran: {}".format(starts))
        self.assertEqual(starts[0], "fresh threads=2")  # NORV_THREADS from SLURM_CPUS_PER_TASK
        self.assertRegex(starts[1], r"^resume \d+ threads=2$")
        with open(os.path.join(rep3, "slurm-{}_3.out".format(job))) as f:
            self.assertIn("removing the stale check.lock", f.read())

        run_tool("collect", study, check=0)
        rows = read_csv(os.path.join(study, "collected.csv"))
        seeds = {e["replication"]: e["seed"] for e in st.read_manifest(study)}
        self.assertEqual(sorted(int(r[0]) for r in rows[1:]), list(range(9)))
        for r in rows[1:]:
            self.assertEqual(",".join(r[4:]), fake_norv.row_for(seeds[int(r[0])]))

    def test_a_task_requeued_at_its_time_limit_leaves_the_finished_tasks_alone(self):
        # The array's last task has the array's own job id, with which a requeue would take
        # every task of the array back to the queue, the finished ones too.
        c = self.cluster
        case = make_case(os.path.join(self.tmp.name, "case2"), nobs=60)
        study = os.path.join(self.tmp.name, "timelimit")
        run_tool("prepare", study, "--reps", 2, "--seed", 77, "--from-dir", case, check=0)
        reps = [os.path.join(study, st.rep_dir_name(t)) for t in range(3)]
        for d in reps:  # every stand-in norv waits after its checkpoints until released
            open(os.path.join(d, "fake.hold"), "w").close()
        norv = fake_norv_command(os.path.join(self.tmp.name, "norv2"))
        env = dict(c.env, FAKE_NORV_STEPS="2", FAKE_NORV_STEP_SECONDS="0.1")
        out = run_tool("slurm", study, "--submit", "--norv", norv, "--time", "10:00", env=env, check=0)
        job = out.stdout.split()[-1]
        deadline = time.monotonic() + 60
        while not all(os.path.exists(os.path.join(d, "check.dat")) for d in reps):
            self.assertLess(time.monotonic(), deadline, "not every task runs: {}".format(c.task_states(job)))
            time.sleep(0.05)
        last = [t for t in range(3) if c.task_job_id(job, t) == job]
        self.assertEqual(len(last), 1, "no task has the array's job id {}".format(job))
        last = last[0]
        for t in range(3):
            if t != last:
                os.remove(os.path.join(reps[t], "fake.hold"))
        c.wait_for(job, lambda s: all(s.get(t, ("",))[0] == "COMPLETED" for t in range(3) if t != last), 60)

        # SLURM's warning of the time limit (--signal=B:USR1@300) reaches the batch shell.
        c.run("scancel", "--batch", "--signal=USR1", "{}_{}".format(job, last))
        c.start_again(job, last)
        os.remove(os.path.join(reps[last], "fake.hold"))
        states = self.wait_all_final(job, 3)
        self.assertEqual(states, {t: ("COMPLETED", 1 if t == last else 0) for t in range(3)})
        for t, d in enumerate(reps):
            with open(os.path.join(d, "fake.log")) as f:
                starts = f.read().splitlines()
            self.assertEqual(len(starts), 2 if t == last else 1, "rep {}: {}".format(t, starts))
        with open(os.path.join(reps[last], "slurm-{}_{}.out".format(job, last))) as f:
            self.assertIn("time limit near: stopping norv to requeue the task", f.read())
        self.assertIn("3 done", run_tool("status", study, check=0).stdout)


if __name__ == "__main__":
    unittest.main()
