"""A real single-node SLURM cluster for the tests, under a temporary directory.

    with SlurmCluster(tmpdir) as cluster:      # raises unittest.SkipTest with the reason
        out = cluster.run("sbatch", "--parsable", script)
        cluster.requeue(job_id, task)              # a running array task, started again at once
        cluster.start_again(job_id, task)          # one that requeued itself, likewise
        cluster.wait_for(job_id, lambda states: ..., timeout=60)

munged, slurmctld and slurmd (Debian's packages) run in the foreground as children of the
test process (and are killed with it, should it die on a timeout), with every file (key,
socket, state, spool, logs, slurm.conf) under the given directory; the client commands
find the cluster through SLURM_CONF (cluster.env). No systemd, cgroups or accounting: the
node tracks processes by parent (proctrack/linuxproc), so jobs are watched with squeue and
scontrol rather than sacct. slurmd must run as root.
"""

import ctypes
import math
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scontrol", "scancel")
# Job states in which a task will not run again unless someone requeues it.
FINAL_STATES = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY",
                "BOOT_FAIL", "DEADLINE", "PREEMPTED"}


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _node_line():
    """The hardware line that `slurmd -C` reports, with the node named localhost."""
    out = subprocess.run(["slurmd", "-C"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True, timeout=30)
    first = out.stdout.splitlines()[0] if out.stdout else ""
    if out.returncode != 0 or not first.startswith("NodeName="):
        raise unittest.SkipTest("SLURM cannot start here: `slurmd -C` failed: "
                                + (out.stderr.strip() or first))
    fields = [f for f in first.split()[1:] if not f.startswith("UpTime")]
    return "NodeName=localhost NodeAddr=127.0.0.1 " + " ".join(fields)


class SlurmCluster:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.conf = os.path.join(self.root, "slurm.conf")
        self.munge_socket = os.path.join(self.root, "munge", "munge.socket.2")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        self._procs = {}
        self.cpus = 1

    # -- lifecycle ---------------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=30.0):
        missing = [p for p in DAEMONS + CLIENTS if shutil.which(p) is None
                   and not os.path.exists(os.path.join("/usr/sbin", p))]
        if missing:
            raise unittest.SkipTest("SLURM cannot start here: not installed: " + ", ".join(missing)
                                    + " (Debian: slurmctld slurmd slurm-client munge)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("SLURM cannot start here: slurmd needs root")
        try:
            self._start_munge(timeout)
            self._write_conf()
            self._start("slurmctld", ["slurmctld", "-D", "-f", self.conf])
            self._start("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", "localhost"])
            self._wait_node_idle(timeout)
        except unittest.SkipTest:
            self.stop()
            raise
        except Exception as e:  # anything that keeps the cluster from coming up
            self.stop()
            raise unittest.SkipTest("SLURM cannot start here: {}".format(e))

    def stop(self):
        """Cancel every job, wait for an empty queue, then stop the daemons.

        Job steps outlive slurmd, so the queue must be empty before slurmd goes; slurmd that
        ignores SIGTERM is killed."""
        if "slurmctld" in self._procs and self._procs["slurmctld"].poll() is None:
            self.run("scancel", "--full", "--user", "root", check=False)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                q = self.run("squeue", "-h", "-o", "%i", check=False)
                if q.returncode != 0 or not q.stdout.strip():
                    break
                time.sleep(0.3)
        for name in ("slurmd", "slurmctld", "munged"):
            p = self._procs.pop(name, None)
            if p is None or p.poll() is not None:
                continue
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=10)

    # -- clients -----------------------------------------------------------------------
    def run(self, *args, check=True, timeout=30):
        out = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             universal_newlines=True, env=self.env, timeout=timeout)
        if check and out.returncode != 0:
            raise RuntimeError("{} failed ({}): {}".format(" ".join(args), out.returncode,
                                                           out.stderr.strip()))
        return out

    def task_states(self, job_id):
        """{array task id: (state, restart count)} of an array job, finished tasks included
        (slurmctld keeps them for MinJobAge)."""
        out = self.run("scontrol", "-o", "show", "job", str(job_id), check=False)
        states = {}
        for line in out.stdout.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            task = fields.get("ArrayTaskId")
            if task is None or not task.isdigit():
                # Pending tasks not yet split off are one record "0-7%8"; expand it.
                if task:
                    for t in _expand_range(task):
                        states[t] = (fields.get("JobState", "?"), int(fields.get("Restarts", 0)))
                continue
            states[int(task)] = (fields.get("JobState", "?"), int(fields.get("Restarts", 0)))
        return states

    def task_job_id(self, job_id, task):
        out = self.run("scontrol", "-o", "show", "job", "{}_{}".format(job_id, task))
        fields = dict(f.split("=", 1) for f in out.stdout.split() if "=" in f)
        return fields["JobId"]

    def requeue(self, job_id, task, timeout=60):
        """Requeues array task `task` of job_id (running) and has it start again at once;
        returns when its second attempt has started (or ended)."""
        self.run("scontrol", "requeue", self.task_job_id(job_id, task))
        return self.start_again(job_id, task, timeout)

    def start_again(self, job_id, task, timeout=60):
        """Has array task `task`, requeued (by requeue() or by itself), start again at once;
        returns when its second attempt has started (or ended).

        SLURM holds a requeued job back for its credential lifetime (AuthInfo cred_expire,
        120 s by default), and for a reason: slurmd, ending the first attempt, revokes the
        job's credential as of the second of the requeue, and then refuses every launch of
        the job whose credential was made in that second or earlier ("Job 5 already killed,
        do not launch batch job"; slurmctld: "Killing non-startable batch JobId=5: Job
        credential revoked", and the task ends FAILED, exit code 1). StartTime=now skips
        that wait, so it is given only once the ended attempt has left the node (the task
        is pending again, no longer COMPLETING: slurmd has revoked) and the clock has
        passed the second in which that was seen."""
        task_job = self.task_job_id(job_id, task)
        deadline = time.monotonic() + timeout
        pending_since = None
        while True:
            state, restarts = self.task_states(job_id).get(task, ("", 0))
            if restarts >= 1 and state not in ("PENDING", "COMPLETING", "REQUEUED"):
                return state
            if time.monotonic() > deadline:
                raise AssertionError("requeued task {} of job {} did not start again in {} s: {}; "
                                     "slurmctld log tail:\n{}".format(task, job_id, timeout,
                                                                     self.task_states(job_id),
                                                                     self.log_tail("slurmctld")))
            if restarts >= 1 and state == "PENDING":
                if pending_since is None:
                    pending_since = time.time()
                if time.time() >= math.floor(pending_since) + 1:
                    self.run("scontrol", "update", "JobId=" + task_job, "StartTime=now", check=False)
            time.sleep(0.2)

    def wait_for(self, job_id, predicate, timeout):
        """Polls the array's task states until predicate(states) holds; returns the states."""
        deadline = time.monotonic() + timeout
        states = {}
        while time.monotonic() < deadline:
            states = self.task_states(job_id)
            if predicate(states):
                return states
            time.sleep(0.3)
        raise AssertionError("job {}: timed out after {} s; task states {}; slurmctld log tail:\n{}"
                             .format(job_id, timeout, states, self.log_tail("slurmctld")))

    def log_tail(self, name, lines=20):
        path = os.path.join(self.root, "munge", "munged.log") if name == "munged" else \
            os.path.join(self.root, "log", name + ".log")
        try:
            with open(path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    # -- internals ---------------------------------------------------------------------
    @property
    def _munge_pidfile(self):
        return os.path.join(self.root, "munge", "munged.pid")

    def _searchable_ancestors(self):
        """munged refuses a socket whose directories are not searchable by all: open up the
        temporary directories above the root (tempfile makes them 0700), nothing else."""
        tmp = os.path.realpath(tempfile.gettempdir())
        d = os.path.dirname(os.path.realpath(self.root))
        while d != os.path.dirname(d):
            mode = os.stat(d).st_mode
            if not mode & stat.S_IXOTH:
                if not d.startswith(tmp + os.sep):
                    raise unittest.SkipTest("SLURM cannot start here: munged needs {} searchable "
                                            "by all".format(d))
                os.chmod(d, stat.S_IMODE(mode) | 0o755)
            d = os.path.dirname(d)

    def _start_munge(self, timeout):
        mdir = os.path.join(self.root, "munge")
        os.makedirs(mdir, exist_ok=True)
        self._searchable_ancestors()
        os.chmod(self.root, 0o755)
        os.chmod(mdir, 0o755)
        key = os.path.join(mdir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        cmd = ["munged", "--foreground", "--key-file", key, "--socket", self.munge_socket,
               "--pid-file", self._munge_pidfile, "--seed-file", os.path.join(mdir, "munged.seed"),
               "--log-file", os.path.join(mdir, "munged.log")]
        self._start("munged", cmd)
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.munge_socket):
            if self._procs["munged"].poll() is not None:
                raise unittest.SkipTest("SLURM cannot start here: munged failed: " + self.log_tail("munged"))
            if time.monotonic() > deadline:
                raise unittest.SkipTest("SLURM cannot start here: munged made no socket")
            time.sleep(0.05)

    def _write_conf(self):
        for d in ("state", "spool", "log", "run", "tmp"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        node = _node_line()
        for f in node.split():
            if f.startswith("CPUs="):
                self.cpus = int(f[5:])
        r = self.root
        lines = [
            "ClusterName=norvtest",
            "SlurmctldHost=localhost(127.0.0.1)",
            "SlurmctldPort={}".format(_free_port()),
            "SlurmdPort={}".format(_free_port()),
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket={}".format(self.munge_socket),
            "StateSaveLocation={}/state".format(r),
            "SlurmdSpoolDir={}/spool".format(r),
            "SlurmctldPidFile={}/run/slurmctld.pid".format(r),
            "SlurmdPidFile={}/run/slurmd.pid".format(r),
            "SlurmctldLogFile={}/log/slurmctld.log".format(r),
            "SlurmdLogFile={}/log/slurmd.log".format(r),
            "TmpFS={}/tmp".format(r),
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "SchedulerType=sched/backfill",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core",
            "MpiDefault=none",
            "SwitchType=switch/none",
            "ReturnToService=2",
            "JobRequeue=1",
            "KillWait=5",
            "MinJobAge=600",
            "SchedulerParameters=sched_interval=1",
            "MailProg=/bin/true",
            node + " State=UNKNOWN",
            "PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP",
        ]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def _start(self, name, cmd):
        os.makedirs(os.path.join(self.root, "log"), exist_ok=True)
        log = open(os.path.join(self.root, "log", name + ".out"), "w")
        self._procs[name] = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT,
                                             env=self.env, cwd=self.root, preexec_fn=_die_with_parent)
        log.close()

    def _wait_node_idle(self, timeout):
        deadline = time.monotonic() + timeout
        last = ""
        while time.monotonic() < deadline:
            for name, p in self._procs.items():
                if p.poll() is not None:
                    raise unittest.SkipTest("SLURM cannot start here: {} exited ({}):\n{}".format(
                        name, p.returncode, self.log_tail(name)))
            out = self.run("sinfo", "-h", "-N", "-o", "%t", check=False) if shutil.which(
                "sinfo") else self.run("scontrol", "show", "node", "localhost", check=False)
            last = (out.stdout + out.stderr).strip()
            if out.returncode == 0 and ("idle" in last.split() or "State=IDLE" in last):
                return
            time.sleep(0.1)
        raise unittest.SkipTest("SLURM cannot start here: the node did not become idle in {} s "
                                "({}); slurmd log:\n{}".format(timeout, last, self.log_tail("slurmd")))


def _die_with_parent():
    """In the daemon's child process: SIGKILL it when the test process dies, so that a test
    killed on a timeout leaves no daemons behind (Linux prctl PR_SET_PDEATHSIG)."""
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)
    except (AttributeError, OSError):
        pass


def _expand_range(text):
    """'0-7%8' or '1,3,5-6' -> [0, 1, ..., 7] or [1, 3, 5, 6]."""
    text = text.split("%", 1)[0]
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-", 1)
            out.extend(range(int(a), int(b) + 1))
        elif part.isdigit():
            out.append(int(part))
    return out
