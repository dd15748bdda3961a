"""The SLURM job script and the task that SLURM and GNU parallel run, without a scheduler:
the script's settings, the stale-lock rule run in a shell, and one replication run by the
task with a stand-in norv (interrupted, resumed, failed)."""

import fcntl
import os
import re
import signal
import subprocess
import time
import unittest

import fake_norv
from support import TempDirTest, fake_norv_command, make_case, run_tool
from norv_tools.engines.slurm import array_spec, slurm_script
from norv_tools.readers import read_fields
from norv_tools.state import replication_state
from norv_tools.study import rep_dir_name, write_manifest

HOST = os.uname().nodename


def stale_lock_block(script):
    m = re.search(r"# --- stale lock: begin\n.*# --- stale lock: end\n", script, re.S)
    assert m, "no stale-lock block in the script"
    return m.group(0)


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class SlurmScriptTest(TempDirTest):
    def script(self, reps=8, *args):
        case = make_case(self.path("case"), nobs=60)
        run_tool("prepare", self.path("study"), "--reps", reps, "--seed", 3, "--from-dir", case, check=0)
        run_tool("slurm", self.path("study"), *args, check=0)
        with open(self.path("study", "replicate.sbatch")) as f:
            return f.read()

    def directives(self, text):
        return [l[len("#SBATCH "):] for l in text.splitlines() if l.startswith("#SBATCH ")]

    def test_settings(self):
        text = self.script(8, "--cpus-per-task", 4, "--time", "02:00:00", "--partition", "short",
                           "--limit", 3, "--signal-seconds", 240, "--sbatch-option=--mem=2G")
        d = self.directives(text)
        self.assertIn("--array=0-8%3", d)  # rep-0000 and the eight bootstrap replications
        for expected in ("--requeue", "--signal=B:USR1@240", "--cpus-per-task=4", "--time=02:00:00",
                         "--partition=short", "--mem=2G", "--open-mode=append",
                         "--output={}/rep-%4a/slurm-%A_%a.out".format(self.path("study"))):
            self.assertIn(expected, d)
        self.assertIn("export NORV_THREADS=${SLURM_CPUS_PER_TASK:-1}", text)
        self.assertIn('cd "$study/rep-$rep"', text)
        self.assertIn('norv --seed "$seed"', text)
        # The task requeues itself alone: the array's own job id would requeue every task.
        self.assertIn('job=${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}', text)
        self.assertIn('scontrol requeue "$job"', text)
        self.assertNotIn('scontrol requeue "$SLURM_JOB_ID"', text)
        # Every directive comes before the first command, or sbatch ignores it.
        lines = text.splitlines()
        last_directive = max(i for i, l in enumerate(lines) if l.startswith("#SBATCH"))
        self.assertTrue(all(l.startswith("#") for l in lines[:last_directive]))
        subprocess.run(["bash", "-n", self.path("study", "replicate.sbatch")], check=True)

    def test_default_limit_and_a_monte_carlo_range(self):
        study = self.path("mc")
        os.makedirs(study)
        write_manifest(study, [{"replication": i, "role": "montecarlo", "seed": 10 + i,
                                     "directory": rep_dir_name(i)} for i in range(1, 251)])
        run_tool("slurm", study, check=0)
        with open(os.path.join(study, "replicate.sbatch")) as f:
            self.assertIn("--array=1-250%100", self.directives(f.read()))

    def test_array_spec(self):
        for ids, ranges in (([0, 1, 2, 3], "0-3"), ([1, 3, 4, 5, 9], "1,3-5,9"), ([7], "7")):
            self.assertEqual(array_spec(ids), ranges)


class StaleLockRuleTest(TempDirTest):
    """The script's stale-lock functions, run in bash in a replication directory."""

    def run_rule(self, lock, attempt=None, env=None, hold_flock=False):
        d = self.path("rep")
        os.makedirs(d, exist_ok=True)
        for name, content in (("check.lock", lock), ("rep.attempt", attempt)):
            path = os.path.join(d, name)
            if os.path.exists(path):
                os.remove(path)
            if content is not None:
                with open(path, "w") as f:
                    f.write(content)
        block = stale_lock_block(slurm_script(self.tmp, [1]))
        shell = 'host=$(uname -n); label=rep-0001\n' + block + 'clear_stale_lock\n'
        clean_env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
        clean_env.update(env or {})
        with open(os.path.join(d, "check.lock")) if hold_flock else open(os.devnull) as held:
            if hold_flock:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)  # as a running norv does
            out = subprocess.run(["bash", "-c", shell], cwd=d, env=clean_env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, universal_newlines=True)
        return out.returncode, os.path.exists(os.path.join(d, "check.lock")), out.stderr

    def lock(self, pid, host=HOST):
        return "pid {}\nhost {}\nstarted 2024-05-01 12:00:03\n".format(pid, host)

    def attempt(self, job, host, norv_pid, restarts):
        return "host {}\npid 1\nstarted x\njob {}\nrestarts {}\nnorv_pid {}\n".format(host, job, restarts, norv_pid)

    def test_cases(self):
        gone, live = dead_pid(), os.getpid()
        slurm = {"SLURM_JOB_ID": "4242", "SLURM_RESTART_COUNT": "1"}
        cases = [
            # (what, lock, rep.attempt, environment, lock cleared)
            ("this host, holder gone", self.lock(gone), None, {}, True),
            ("this host, holder alive", self.lock(live), None, {}, False),
            ("this host, holder alive, even if SLURM requeued the task",
             self.lock(live), self.attempt("4242", HOST, live, 0), slurm, False),
            ("other host, outside SLURM", self.lock(77, "node9"), None, {}, False),
            ("other host, this task's previous attempt, requeued",
             self.lock(77, "node9"), self.attempt("4242", "node9", 77, 0), slurm, True),
            ("other host, this attempt's own restart count",
             self.lock(77, "node9"), self.attempt("4242", "node9", 77, 1), slurm, False),
            ("other host, another job's attempt",
             self.lock(77, "node9"), self.attempt("4141", "node9", 77, 0), slurm, False),
            ("other host, another process than the attempt's norv",
             self.lock(78, "node9"), self.attempt("4242", "node9", 77, 0), slurm, False),
            ("other host, the attempt ran elsewhere",
             self.lock(77, "node9"), self.attempt("4242", "node8", 77, 0), slurm, False),
            ("a lock without pid (an older norv's)", "\x08\x00\x00\x00binary", None, {}, False),
        ]
        for what, lock, attempt, env, cleared in cases:
            with self.subTest(what):
                rc, present, err = self.run_rule(lock, attempt, env)
                self.assertEqual(present, not cleared, err)
                self.assertEqual(rc, 0 if cleared else 1, err)
                self.assertIn("removing the stale" if cleared else "is held", err)

    def test_a_held_flock_keeps_the_lock_whatever_it_says(self):
        rc, present, err = self.run_rule(self.lock(dead_pid()), hold_flock=True)
        self.assertEqual((rc, present), (1, True), err)

    def test_no_lock(self):
        rc, present, err = self.run_rule(None)
        self.assertEqual((rc, present, err), (0, False, ""))


class TaskTest(TempDirTest):
    """One replication run by the task script (the GNU parallel variant) with a stand-in norv."""

    def setUp(self):
        super().setUp()
        case = make_case(self.path("case"), nobs=60)
        run_tool("prepare", self.path("study"), "--reps", 2, "--seed", 4, "--from-dir", case, check=0)
        self.norv = fake_norv_command(self.path("norv"))
        run_tool("parallel", self.path("study"), "--norv", self.norv, "--dry-run", check=0)
        self.task = self.path("study", "replicate-task.sh")
        self.rep = self.path("study", "rep-0001")
        with open(os.path.join(self.rep, "rep.seed")) as f:
            self.seed = int(f.read())

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
        env.update({"FAKE_NORV_STEPS": "6", "FAKE_NORV_STEP_SECONDS": "0.15", "NORV_THREADS": "3"})
        env.update(extra)
        return env

    def run_task(self, rep="1", **extra):
        return subprocess.run(["bash", self.task, rep], env=self.env(**extra), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=60)

    def file(self, name):
        with open(os.path.join(self.rep, name)) as f:
            return f.read()

    def results(self):
        return self.file("results.dat.csv").splitlines()[1:]

    def start_and_wait_for_checkpoint(self, **extra):
        """Starts the task with a norv of 30 steps (4.5 s) and returns at its first checkpoint."""
        extra.setdefault("FAKE_NORV_STEPS", "30")
        p = subprocess.Popen(["bash", self.task, "1"], env=self.env(**extra), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, universal_newlines=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.rep, "check.dat")):
            self.assertLess(time.monotonic(), deadline, "no checkpoint")
            time.sleep(0.02)
        return p

    def test_run_records_and_a_second_run_does_nothing(self):
        out = self.run_task()
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.results(), [fake_norv.row_for(self.seed)])
        ended = read_fields(os.path.join(self.rep, "rep.exit"))
        self.assertEqual(ended["status"], "0")
        attempt = read_fields(os.path.join(self.rep, "rep.attempt"))
        self.assertEqual(attempt["host"], HOST)
        self.assertTrue(attempt["norv_pid"].isdigit())
        self.assertEqual(self.file("fake.log"), "fresh threads=3\n")
        self.assertEqual(replication_state(self.rep)[0], "done")
        again = self.run_task()
        self.assertEqual(again.returncode, 0)
        self.assertIn("already done", again.stdout)
        self.assertEqual(self.results(), [fake_norv.row_for(self.seed)])

    def test_killed_norv_is_resumed_from_its_checkpoint(self):
        p = self.start_and_wait_for_checkpoint()
        norv_pid = int(read_fields(os.path.join(self.rep, "rep.attempt"))["norv_pid"])
        os.kill(norv_pid, signal.SIGKILL)
        p.communicate(timeout=30)
        self.assertEqual(p.returncode, 128 + signal.SIGKILL)
        self.assertFalse(os.path.exists(os.path.join(self.rep, "rep.exit")))
        self.assertTrue(os.path.exists(os.path.join(self.rep, "check.lock")))
        state, detail = replication_state(self.rep)
        self.assertEqual(state, "failed")
        self.assertIn("interrupted", detail)
        out = self.run_task()
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("removing the stale check.lock", out.stderr)
        log = self.file("fake.log").splitlines()
        self.assertEqual(log[0], "fresh threads=3")
        self.assertRegex(log[1], r"^resume \d+ threads=3$")
        self.assertEqual(self.results(), [fake_norv.row_for(self.seed)])

    def test_terminated_task_stops_norv_and_records_no_exit(self):
        # Whether norv dies of the signal or, told to stop, exits with a status of its own,
        # its checkpoint still there.
        for term_status in ("", "1", "0"):
            with self.subTest(term_status=term_status):
                for name in ("fake.log", "rep.exit", "results.dat.csv"):
                    if os.path.exists(os.path.join(self.rep, name)):
                        os.remove(os.path.join(self.rep, name))
                p = self.start_and_wait_for_checkpoint(FAKE_NORV_TERM_STATUS=term_status)
                norv_pid = int(read_fields(os.path.join(self.rep, "rep.attempt"))["norv_pid"])
                p.send_signal(signal.SIGTERM)
                p.communicate(timeout=30)
                self.assertEqual(p.returncode, 128 + signal.SIGTERM)
                self.assertFalse(os.path.exists("/proc/{}".format(norv_pid)))
                self.assertFalse(os.path.exists(os.path.join(self.rep, "rep.exit")))
                self.assertEqual(self.run_task().returncode, 0)
                self.assertTrue(self.file("fake.log").splitlines()[1].startswith("resume"))

    def test_task_and_norv_terminated_together(self):
        # As SLURM ends a job: SIGTERM to the task and its norv at once. When norv's death
        # is reaped just before the task's trap runs, bash loses its status (its wait then
        # says -1); the task still reports the signal's. The task and norv share one CPU,
        # where that happens most times, and it is tried 30 times.
        cpu = min(os.sched_getaffinity(0))
        norv = self.path("quick-norv")
        with open(norv, "w") as f:
            f.write("#!/bin/sh\necho 1 > check.dat\nexec sleep 60\n")
        os.chmod(norv, 0o755)
        run_tool("parallel", self.path("study"), "--norv", norv, "--dry-run", check=0)
        for attempt in range(30):
            with self.subTest(attempt=attempt):
                if os.path.exists(os.path.join(self.rep, "check.dat")):
                    os.remove(os.path.join(self.rep, "check.dat"))
                p = subprocess.Popen(["bash", self.task, "1"], env=self.env(), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, universal_newlines=True,
                                     start_new_session=True,
                                     preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
                deadline = time.monotonic() + 30
                while not os.path.exists(os.path.join(self.rep, "check.dat")):
                    self.assertLess(time.monotonic(), deadline, "no checkpoint")
                    time.sleep(0.01)
                time.sleep(0.1)  # norv is sleeping, the task waiting for it
                os.killpg(p.pid, signal.SIGTERM)
                _, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
                self.assertIn("norv was stopped (status 143)", err)
                self.assertFalse(os.path.exists(os.path.join(self.rep, "rep.exit")))

    def test_norv_error_is_a_failure_with_its_message(self):
        out = self.run_task(FAKE_NORV_FAIL="1")
        self.assertEqual(out.returncode, 1)
        self.assertEqual(read_fields(os.path.join(self.rep, "rep.exit"))["status"], "1")
        state, detail = replication_state(self.rep)
        self.assertEqual(state, "failed")
        self.assertIn("status 1: STOP: Error: data file record 3", detail)

    def test_a_live_holder_keeps_its_lock_and_its_state(self):
        sleeper = subprocess.Popen(["sleep", "60"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        with open(os.path.join(self.rep, "check.lock"), "w") as f:
            f.write("pid {}\nhost {}\nstarted 2024-05-01 12:00:03\n".format(sleeper.pid, HOST))
        out = self.run_task()
        self.assertEqual(out.returncode, 75)
        self.assertIn("is held", out.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.rep, "rep.attempt")))
        self.assertFalse(os.path.exists(os.path.join(self.rep, "fake.log")))


class TimeLimitTest(TempDirTest):
    """The job script run as SLURM would, told by USR1 that its time limit is near."""

    def setUp(self):
        super().setUp()
        case = make_case(self.path("case"), nobs=60)
        self.study = self.path("study")
        run_tool("prepare", self.study, "--reps", 1, "--seed", 4, "--from-dir", case, check=0)
        run_tool("slurm", self.study, "--norv", fake_norv_command(self.path("norv")), check=0)
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "scontrol"), "w") as f:  # records what it is asked
            f.write("#!/bin/sh\necho \"$@\" >> {}\n".format(self.path("scontrol.calls")))
        os.chmod(os.path.join(bin_dir, "scontrol"), 0o755)
        self.bin_dir = bin_dir
        self.rep = os.path.join(self.study, "rep-0001")

    def signalled_run(self, restarts, array_job="550"):
        env = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
        if array_job:
            env["SLURM_ARRAY_JOB_ID"] = array_job
        env.update({"PATH": self.bin_dir + os.pathsep + env["PATH"], "SLURM_ARRAY_TASK_ID": "1",
                    "SLURM_JOB_ID": "555", "SLURM_CPUS_PER_TASK": "2",
                    "SLURM_RESTART_COUNT": str(restarts),
                    "FAKE_NORV_STEPS": "40", "FAKE_NORV_STEP_SECONDS": "0.1"})
        p = subprocess.Popen(["bash", os.path.join(self.study, "replicate.sbatch")], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.rep, "check.dat")):
            self.assertLess(time.monotonic(), deadline, "no checkpoint")
            time.sleep(0.02)
        norv_pid = int(read_fields(os.path.join(self.rep, "rep.attempt"))["norv_pid"])
        p.send_signal(signal.SIGUSR1)
        out, err = p.communicate(timeout=30)
        self.assertFalse(os.path.exists("/proc/{}".format(norv_pid)), "norv still runs")
        self.assertFalse(os.path.exists(os.path.join(self.rep, "rep.exit")))
        self.assertTrue(os.path.exists(os.path.join(self.rep, "check.dat")))
        calls = ""
        if os.path.exists(self.path("scontrol.calls")):
            with open(self.path("scontrol.calls")) as f:
                calls = f.read()
        return p.returncode, calls, err

    def test_norv_is_stopped_and_the_task_requeued(self):
        rc, calls, err = self.signalled_run(restarts=2)
        # Task 1 of array 550 (whose own job id is 555), not the array.
        self.assertEqual((rc, calls), (0, "requeue 550_1\n"), err)
        with open(os.path.join(self.rep, "fake.log")) as f:
            self.assertEqual(f.read(), "fresh threads=2\n")

    def test_outside_an_array_the_job_is_requeued(self):
        rc, calls, err = self.signalled_run(restarts=0, array_job=None)
        self.assertEqual((rc, calls), (0, "requeue 555\n"), err)

    def test_no_requeue_past_the_limit(self):
        rc, calls, err = self.signalled_run(restarts=10)
        self.assertEqual((rc, calls), (128 + signal.SIGTERM, ""), err)


if __name__ == "__main__":
    unittest.main()
