"""norv-replicate: bootstrap and Monte Carlo replications of norv, one directory each.

  norv-replicate prepare DIR --reps R --seed S --from-dir CASE        bootstrap of CASE
  norv-replicate prepare DIR --reps R --seed S --simulate "OPTIONS"   Monte Carlo study
  norv-replicate prepare DIR --seed S --from-runs RUN... --truth FILE Monte Carlo study of runs
  norv-replicate slurm DIR [--cpus-per-task C] [--time T] [--partition P] [--submit]
  norv-replicate parallel DIR [-j N] [--sshlogin LOGIN]
  norv-replicate status DIR
  norv-replicate collect DIR [-o FILE]
  norv-replicate summary DIR [-o FILE] [--level L]

Every replication is a complete working directory for norv (DIR/rep-0001, ...); the
replications run on an existing engine (a SLURM job array or GNU parallel), each task
running norv with the replication's own seed in its directory, resuming from its
checkpoint after an interruption. See tools/replicate/README.md.

Python 3.6 or later, standard library only; matplotlib, when installed, draws histograms.
"""

import argparse
import os
import shlex
import sys

from . import study as st
from .collect import collect
from .engines import parallel, slurm
from .engines.task import norv_for_script
from .errors import EXIT_ERROR, EXIT_OK, EXIT_USAGE, Refusal, run_main, version_text
from .prepare import prepare_bootstrap, prepare_from_runs, prepare_montecarlo
from .state import DONE, STATES, counts_text, replication_state
from .summary import summary


def cmd_prepare(a):
    kinds = [k for k, given in (("--from-dir", a.from_dir), ("--simulate", a.simulate),
                                ("--from-runs", a.from_runs)) if given is not None]
    if len(kinds) != 1:
        raise Refusal("give either --from-dir CASE (a bootstrap), --simulate OPTIONS (a Monte "
                      "Carlo study of norv-simulate's data) or --from-runs RUN... --truth FILE "
                      "(a Monte Carlo study of existing runs)")
    if a.seed < 0:
        raise Refusal("--seed must not be negative")
    if (a.truth is not None) != (a.from_runs is not None):
        raise Refusal("--truth goes with --from-runs (norv-simulate's options give the truth "
                      "of a --simulate study)" if a.truth else "--from-runs needs --truth FILE, "
                      "the true parameters as parameter,value lines")
    if a.from_runs is not None:
        if a.reps is not None and a.reps != len(a.from_runs):
            raise Refusal("--reps {} but {} run directories given".format(a.reps, len(a.from_runs)))
        prepare_from_runs(a.dir, a.seed, a.from_runs, a.truth)
        return EXIT_OK
    if a.reps is None:
        raise Refusal("--reps R is needed: how many replications to make")
    if a.reps < 1:
        raise Refusal("--reps must be at least 1")
    if a.from_dir is not None:
        prepare_bootstrap(a.dir, a.reps, a.seed, a.from_dir)
    else:
        prepare_montecarlo(a.dir, a.reps, a.seed, a.simulate, a.norv_simulate)
    return EXIT_OK


def cmd_slurm(a):
    entries = st.read_manifest(a.dir)
    settings = slurm.ArraySettings(
        cpus=a.cpus_per_task, time_limit=a.time, partition=a.partition, limit=a.limit,
        signal_seconds=a.signal_seconds, max_requeues=a.max_requeues,
        norv=norv_for_script(a.norv), job_name=a.job_name, extra=a.sbatch_option)
    path = slurm.write_script(a.dir, [e["replication"] for e in entries], settings)
    print("wrote {}".format(path))
    if not a.submit:
        print("submit it with: sbatch {}".format(path))
        return EXIT_OK
    print("submitted job array {}".format(slurm.submit(a.dir, path)))
    return EXIT_OK


def cmd_parallel(a):
    if a.threads < 1:
        raise Refusal("--threads {}: each norv needs at least one thread".format(a.threads))
    entries = st.read_manifest(a.dir)
    parallel.write_task_script(a.dir, norv_for_script(a.norv))
    batch = parallel.Batch(jobs=a.jobs, sshlogins=a.sshlogin or (), sshloginfile=a.sshloginfile,
                           threads=a.threads, extra=a.parallel_option or ())
    cmd = parallel.parallel_command(a.dir, [e["replication"] for e in entries], batch,
                                    "parallel" if a.dry_run else parallel.gnu_parallel())
    if a.dry_run:
        print(" ".join(shlex.quote(c) for c in cmd))
        return EXIT_OK
    return parallel.run(a.dir, entries, cmd)


def cmd_status(a):
    entries = st.read_manifest(a.dir)
    counts = dict.fromkeys(STATES, 0)
    lines = []
    for e in entries:
        state, detail = replication_state(os.path.join(a.dir, e["directory"]))
        counts[state] += 1
        if a.all or state != DONE:
            lines.append((e["directory"], state, detail))
    for d, s, detail in lines:
        print("{}  {:<11}  {}".format(d, s, detail).rstrip())
    print("{} replications: {}".format(len(entries), counts_text(counts)))
    return EXIT_OK if counts[DONE] == len(entries) else EXIT_ERROR


def cmd_collect(a):
    return collect(a.dir, a.output or os.path.join(a.dir, st.COLLECTED))


def cmd_summary(a):
    return summary(a.dir, a.output or os.path.join(a.dir, st.SUMMARY), a.level, a.converged_only,
                   not a.no_plots)


def _prepare_parser(sub):
    s = sub.add_parser("prepare", help="make the replication directories")
    s.add_argument("dir", metavar="DIR")
    s.add_argument("--reps", type=int, help="number of replications R")
    s.add_argument("--seed", type=int, required=True, help="master seed S (whole number >= 0)")
    s.add_argument("--from-dir", metavar="CASE", help="bootstrap the case in CASE (parm.dat and its data)")
    s.add_argument("--simulate", metavar="OPTIONS", help="Monte Carlo: norv-simulate options, one string")
    s.add_argument("--norv-simulate", metavar="PATH", help="norv-simulate to use (default: $NORV_SIMULATE or PATH)")
    s.add_argument("--from-runs", nargs="+", metavar="RUN",
                   help="Monte Carlo: run directories with data made elsewhere, one replication each")
    s.add_argument("--truth", metavar="FILE",
                   help="with --from-runs: the true parameters, a CSV of parameter,value lines")
    s.set_defaults(func=cmd_prepare)


def _slurm_parser(sub):
    s = sub.add_parser("slurm", help="write (and submit) a SLURM job array")
    s.add_argument("dir", metavar="DIR")
    s.add_argument("--cpus-per-task", type=int, default=1, metavar="C", help="threads of each norv (default 1)")
    s.add_argument("--time", metavar="T", help="time limit of each task (sbatch --time), longer than the signal lead")
    s.add_argument("--partition", metavar="P")
    s.add_argument("--limit", type=int, metavar="N", help="tasks running at once (default: all, at most 100)")
    s.add_argument("--signal-seconds", type=int, default=300, metavar="S",
                   help="stop norv and requeue the task S seconds before its time limit (default 300)")
    s.add_argument("--max-requeues", type=int, default=10, metavar="N",
                   help="requeue a task for its time limit at most N times (default 10)")
    s.add_argument("--job-name", default="norv-rep")
    s.add_argument("--norv", default="norv", help="norv on the compute nodes (default: norv on PATH)")
    s.add_argument("--sbatch-option", action="append", default=[], metavar="OPT",
                   help="another #SBATCH line, as --sbatch-option=--mem=2G (repeatable)")
    s.add_argument("--submit", action="store_true", help="submit the script with sbatch")
    s.set_defaults(func=cmd_slurm)


def _parallel_parser(sub):
    s = sub.add_parser("parallel", help="run the replications with GNU parallel")
    s.add_argument("dir", metavar="DIR")
    s.add_argument("-j", "--jobs", type=int, metavar="N", help="replications at once (default: GNU parallel's, one per core)")
    s.add_argument("--sshlogin", action="append", metavar="LOGIN", help="run on this host too (GNU parallel --sshlogin; repeatable)")
    s.add_argument("--sshloginfile", metavar="FILE")
    s.add_argument("--threads", type=int, default=1, help="threads of each norv (default 1)")
    s.add_argument("--norv", default="norv", help="norv to run (default: norv on PATH)")
    s.add_argument("--parallel-option", action="append", metavar="OPT", help="another option for GNU parallel, as --parallel-option=--delay=1 (repeatable)")
    s.add_argument("--dry-run", action="store_true", help="print the command instead of running it")
    s.set_defaults(func=cmd_parallel)


def _report_parsers(sub):
    s = sub.add_parser("status", help="done / running / failed / not started")
    s.add_argument("dir", metavar="DIR")
    s.add_argument("--all", action="store_true", help="list the replications that are done too")
    s.set_defaults(func=cmd_status)

    s = sub.add_parser("collect", help="one CSV with a row per replication")
    s.add_argument("dir", metavar="DIR")
    s.add_argument("-o", "--output", metavar="FILE", help="default DIR/{}; - for standard output".format(st.COLLECTED))
    s.set_defaults(func=cmd_collect)

    s = sub.add_parser("summary", help="bootstrap or Monte Carlo tables")
    s.add_argument("dir", metavar="DIR")
    s.add_argument("-o", "--output", metavar="FILE", help="CSV of the table (default DIR/{}; - for standard output)".format(st.SUMMARY))
    s.add_argument("--level", type=float, default=0.95, help="confidence level of the intervals (default 0.95)")
    s.add_argument("--converged-only", action="store_true", help="leave out rows whose converged field is false")
    s.add_argument("--no-plots", action="store_true", help="no histograms")
    s.set_defaults(func=cmd_summary)


def build_parser():
    p = argparse.ArgumentParser(prog=st.TOOL, description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version=version_text(st.TOOL))
    sub = p.add_subparsers(dest="command", metavar="COMMAND")
    _prepare_parser(sub)
    _slurm_parser(sub)
    _parallel_parser(sub)
    _report_parsers(sub)
    return p


def main(argv=None):
    def body():
        parser = build_parser()
        a = parser.parse_args(argv)
        if not getattr(a, "func", None):
            parser.print_help(sys.stderr)
            return EXIT_USAGE
        return a.func(a)
    return run_main(st.TOOL, body)
