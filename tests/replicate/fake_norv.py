#!/usr/bin/env python3
"""A stand-in for norv with its command line, lock and checkpoint behaviour, for testing
the replication scripts on SLURM and GNU parallel in seconds.

`fake_norv.py --seed N` in a directory: takes check.lock ("pid", "host", "started"), refusing
to start while a live process holds it or, like norv, when its holder is gone; resumes from
check.dat; makes FAKE_NORV_STEPS steps of FAKE_NORV_STEP_SECONDS, saving check.dat after
each; waits, its checkpoint kept, for as long as a file fake.hold is in the directory; then
appends to results.dat.csv a row whose values depend on the seed only, and removes
check.dat and check.lock. Every start is logged in fake.log ("fresh" or "resume K")
with NORV_THREADS. FAKE_NORV_FAIL=1 makes it stop with an error instead;
FAKE_NORV_TERM_STATUS=N makes it answer SIGTERM by exiting with status N.
"""

import os
import signal
import sys
import time

HEADER = ("mode,step,replication,fixed_gamma,fixed_rho_e,loglik,gamma,gamma_se,gamma_se_robust,"
          "constant,constant_se,constant_se_robust,converged,reason,nsim,simulator,rule,seed,"
          "evaluations,seconds")


def row_for(seed):
    """The results row of a run with this seed."""
    g = (seed * 7919 % 100003) / 100003.0
    c = -(seed * 104729 % 99991) / 99991.0
    return "point,1,1,,,{!r},{!r},0.1,0.12,{!r},0.2,0.25,1,,50,G,L,{},17,0.5".format(
        -1000.0 - g, g, c, seed)


def alive(pid):
    return os.path.exists("/proc/{}".format(pid))


def main(argv):
    # --runs N (at most N runs of a bootstrap series) changes nothing for a stand-in of one run.
    if len(argv) == 4 and argv[2] == "--runs" and argv[3].isdigit():
        argv = argv[:2]
    if len(argv) != 2 or argv[0] != "--seed" or not argv[1].isdigit():
        print("usage: norv [--seed N] [--runs N]", file=sys.stderr)
        return 2
    seed = int(argv[1])
    host = os.uname().nodename
    try:
        fd = os.open("check.lock", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    except FileExistsError:
        fields = {}
        with open("check.lock") as f:
            for line in f:
                k, _, v = line.strip().partition(" ")
                fields[k] = v
        if fields.get("host") == host and fields.get("pid", "").isdigit() and not alive(int(fields["pid"])):
            print("STOP: check.lock was written by process {} on host {} at {}, which is no longer "
                  "running: delete check.lock to resume".format(fields["pid"], host, fields.get("started")),
                  file=sys.stderr)
        else:
            print("STOP: A copy of NORV is already running in this directory", file=sys.stderr)
        return 1
    os.write(fd, "pid {}\nhost {}\nstarted {}\n".format(
        os.getpid(), host, time.strftime("%Y-%m-%d %H:%M:%S")).encode())
    os.close(fd)
    step = 0
    if os.path.exists("check.dat"):
        with open("check.dat") as f:
            step = int(f.read())
    with open("fake.log", "a") as f:
        f.write("{} threads={}\n".format("resume {}".format(step) if step else "fresh",
                                         os.environ.get("NORV_THREADS", "")))
    if os.environ.get("FAKE_NORV_FAIL") == "1":
        print("STOP: Error: data file record 3: own choice is 0.4, must be 0 or 1", file=sys.stderr)
        return 1
    if os.environ.get("FAKE_NORV_TERM_STATUS"):
        status = int(os.environ["FAKE_NORV_TERM_STATUS"])
        signal.signal(signal.SIGTERM, lambda *_: os._exit(status))
    steps = int(os.environ.get("FAKE_NORV_STEPS", "5"))
    pause = float(os.environ.get("FAKE_NORV_STEP_SECONDS", "0.2"))
    while step < steps:
        time.sleep(pause)
        step += 1
        with open("check.dat.tmp", "w") as f:
            f.write(str(step))
        os.replace("check.dat.tmp", "check.dat")
    while os.path.exists("fake.hold"):
        time.sleep(0.05)
    new = not os.path.exists("results.dat.csv")
    with open("results.dat.csv", "a") as f:
        if new:
            f.write(HEADER + "\n")
        f.write(row_for(seed) + "\n")
    with open("results.dat", "a") as f:
        f.write(" {}\n".format(row_for(seed)))
    os.remove("check.dat")
    os.remove("check.lock")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
