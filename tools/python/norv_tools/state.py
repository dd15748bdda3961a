"""The state of a replication (done, running, failed, not started), from the files in its
directory: those the task writes (rep.attempt, rep.exit, rep.out) and norv's own."""

import os
import time

from . import study as st
from .errors import Refusal
from .readers import read_fields
from .results import read_results

DONE, RUNNING, FAILED, NOT_STARTED = "done", "running", "failed", "not started"
STATES = (DONE, RUNNING, FAILED, NOT_STARTED)
START_GRACE = 60  # seconds from a task's start within which norv may not hold its lock yet


def this_host():
    return os.uname().nodename


def process_alive(pid):
    if os.path.isdir("/proc/self"):
        return os.path.exists("/proc/{}".format(pid))
    try:
        os.kill(pid, 0)
    except PermissionError:
        return True
    except OSError:
        return False
    return True


def _last_stop(rep_path):
    try:
        with open(os.path.join(rep_path, st.OUT_FILE), errors="replace") as f:
            stops = [line.strip() for line in f if line.startswith("STOP")]
        return stops[-1] if stops else ""
    except OSError:
        return ""


def _pid(text):
    return int(text) if text and text.isdigit() else None


def _age(path):
    try:
        return time.time() - os.stat(path).st_mtime
    except OSError:
        return 0.0


def _ended(rep_path, ended):
    if ended.get("status") == "0":
        return DONE, "finished {} on {}".format(ended.get("finished", "?"), ended.get("host", "?"))
    stop = _last_stop(rep_path)
    return FAILED, "norv exited with status {}{}".format(
        ended.get("status", "?"), ": " + stop if stop else "")


def _attempted(rep_path, attempt, lock, resumes):
    holder = attempt or lock
    where = holder.get("host", "")
    pid = _pid(attempt.get("norv_pid") or attempt.get("pid")) if attempt else _pid(lock.get("pid"))
    since = holder.get("started", "?")
    job = " (SLURM job {})".format(attempt["job"]) if attempt.get("job") else ""
    if where != this_host():
        # norv holds check.lock for as long as it runs: without one, the attempt's norv has
        # ended (past the moment between the task's start and norv's).
        if attempt and not lock and _age(os.path.join(rep_path, st.ATTEMPT_FILE)) > START_GRACE:
            return FAILED, "interrupted on {} (started {}{}; no check.lock: its norv has ended){}".format(
                where or "?", since, job, resumes)
        return RUNNING, "started {} on {}{}: not checkable from here{}".format(
            since, where or "?", job, resumes)
    if pid is not None and process_alive(pid):
        return RUNNING, "since {}, pid {}{}".format(since, pid, job)
    return FAILED, "interrupted (started {}, pid {} is gone){}".format(since, pid, resumes)


def replication_state(rep_path):
    """(state, detail), state one of done, running, failed, not started."""
    if not os.path.isdir(rep_path):
        return NOT_STARTED, "no directory"
    ended = read_fields(os.path.join(rep_path, st.EXIT_FILE))
    if ended:
        return _ended(rep_path, ended)
    checkpoint = os.path.exists(os.path.join(rep_path, "check.dat"))
    resumes = "; resumes from check.dat" if checkpoint else ""
    attempt = read_fields(os.path.join(rep_path, st.ATTEMPT_FILE))
    lock = read_fields(os.path.join(rep_path, "check.lock"))
    if attempt or lock:
        return _attempted(rep_path, attempt, lock, resumes)
    if checkpoint:
        return FAILED, "interrupted (check.dat without a lock)"
    try:
        if read_results(rep_path)[1]:
            return DONE, "results present (run without the task script)"
    except (Refusal, OSError):
        pass
    return NOT_STARTED, ""


def status_counts(study_dir, entries):
    counts = dict.fromkeys(STATES, 0)
    for e in entries:
        state, _ = replication_state(os.path.join(study_dir, e["directory"]))
        counts[state] += 1
    return counts


def counts_text(counts):
    return ", ".join("{} {}".format(counts[s], s) for s in STATES)
