"""Making a study: a bootstrap of one case, a Monte Carlo study of data that norv-simulate
makes, or a Monte Carlo study of run directories that exist (data made any other way) with
a table of the true values. Every replication gets a complete working directory and its
own seed; a prepare that fails leaves no study behind."""

import os
import shlex
import shutil
import subprocess

from . import study as st
from .errors import Refusal
from .parmfile import ParmFile

# norv-simulate's defaults for the true parameters (see `norv-simulate --help`).
SIMULATE_DEFAULTS = {"--constant": -0.2, "--rho-x": 0.3, "--rho-e": 0.3, "--gamma": 1.0,
                     "--nvar": 3}
SIMULATE_FLAGS = {"--draws", "--fix-gamma", "--underreport", "--bootstrap", "--help", "-h",
                  "--version"}
_NOT_FOR_A_STUDY = "not an option for a study"
SIMULATE_RESERVED = {"--seed": "each replication gets its own seed from --seed of prepare",
                     "--out": "each replication is written into its own directory",
                     "--help": _NOT_FOR_A_STUDY, "-h": _NOT_FOR_A_STUDY,
                     "--version": _NOT_FOR_A_STUDY,
                     "--bootstrap": "a Monte Carlo replication is one estimate; "
                                    "bootstrap a case with --from-dir instead"}


def simulate_truth(options):
    """The true parameters that norv-simulate uses with these options, by the names of
    norv's results: rho_x, rho_e, gamma, constant, x1..xK."""
    values = {}
    i = 0
    while i < len(options):
        opt = options[i]
        if opt in SIMULATE_RESERVED:
            raise Refusal("--simulate: {} is set by {}: {}".format(opt, st.TOOL, SIMULATE_RESERVED[opt]))
        if opt in SIMULATE_FLAGS:
            i += 1
            continue
        if not opt.startswith("--") or i + 1 >= len(options):
            raise Refusal("--simulate: expected options of norv-simulate with their values, "
                          "got {!r}".format(opt))
        values[opt] = options[i + 1]
        i += 2

    def real(opt):
        try:
            return float(values.get(opt, SIMULATE_DEFAULTS.get(opt)))
        except (TypeError, ValueError):
            raise Refusal("--simulate: {} {!r} is not a number".format(opt, values[opt]))

    try:
        nvar = int(values.get("--nvar", SIMULATE_DEFAULTS["--nvar"]))
    except ValueError:
        raise Refusal("--simulate: --nvar {!r} is not a whole number".format(values["--nvar"]))
    if "--beta" in values:
        try:
            beta = [float(b) for b in values["--beta"].split(",")]
        except ValueError:
            raise Refusal("--simulate: --beta {!r} is not a list of numbers".format(values["--beta"]))
    else:
        beta = [0.5 if k % 2 == 0 else -0.5 for k in range(nvar)]
    truth = [("rho_x", real("--rho-x")), ("rho_e", real("--rho-e")), ("gamma", real("--gamma")),
             ("constant", real("--constant"))]
    truth.extend(("x{}".format(k + 1), b) for k, b in enumerate(beta))
    return truth


# --------------------------------------------------------------------------------------
# A run's input files


class RunInput:
    """The input of a run directory: parm.dat and the files it names there. A file named
    by its absolute path is read from there by every replication; a relative name stays
    within the directory."""

    def __init__(self, directory):
        self.directory = os.path.abspath(directory)
        parm_path = os.path.join(self.directory, "parm.dat")
        if not os.path.isfile(parm_path):
            raise Refusal("{}: no parm.dat".format(directory))
        self.parm = ParmFile(parm_path)
        self.files = self.parm.input_files(self.directory)
        for name in self.files:
            if not os.path.isabs(name) and os.pardir in os.path.normpath(name).split(os.sep):
                raise Refusal("{}: parm.dat names {}, outside the run's directory: name it by "
                              "its absolute path, or put it beside parm.dat".format(directory, name))
            if not os.path.isfile(os.path.join(self.directory, name)):
                raise Refusal("{}: parm.dat names {}, which is not there".format(directory, name))

    def copy(self, target, parm=None, leave_out=()):
        """Copies the input into the new directory target, with parm (a ParmFile) as its
        parm.dat (by default the run's own), every byte of the other files as it is."""
        os.mkdir(target)
        (parm or self.parm).write(os.path.join(target, "parm.dat"))
        for name in self.files:
            if name in leave_out or os.path.isabs(name):
                continue
            destination = os.path.join(target, name)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            shutil.copy2(os.path.join(self.directory, name), destination)


def _entry(rep, role, seed):
    return {"replication": rep, "role": role, "seed": seed, "directory": st.rep_dir_name(rep)}


def _make(study_dir, fill):
    """Runs fill() in a new study directory; removes what it made when fill fails."""
    created = st.new_study_dir(study_dir)
    try:
        fill()
    except BaseException:
        st.undo_study_dir(study_dir, created)
        raise


# --------------------------------------------------------------------------------------
# The kinds of study


def prepare_bootstrap(study_dir, reps, master, case):
    run = RunInput(case)
    load_draws = run.parm.logical("load_draws")

    def fill():
        seeds = st.replication_seeds(master, range(0, reps + 1))
        entries = []
        for rep in range(0, reps + 1):
            original = rep == 0
            p = ParmFile(run.parm.path)
            p.set("bootstrap", "F" if original else "T")
            leave_out = ()
            if not original and load_draws:
                # With load_draws norv would also read the resample from the bootstrap file,
                # the same in every replication: each replication draws its own instead.
                p.set("load_draws", "F")
                leave_out = (run.parm.name("ufile"),)
            path = os.path.join(study_dir, st.rep_dir_name(rep))
            run.copy(path, p, leave_out)
            st.write_seed_file(path, seeds[rep])
            entries.append(_entry(rep, st.ORIGINAL if original else st.BOOTSTRAP, seeds[rep]))
        st.write_study(study_dir, st.BOOTSTRAP, reps=reps, seed=master, from_dir=run.directory)
        st.write_manifest(study_dir, entries)

    _make(study_dir, fill)
    note = ""
    if load_draws:
        note = (" (the case loads its draws: rep-0000 does too; the bootstrap replications "
                "draw their own, since loading would also reload one resample)")
    print("{}: rep-0000 (the original sample) and {} bootstrap replications{}".format(
        study_dir, reps, note))


def find_simulate(given):
    candidates = [given] if given else [os.environ.get("NORV_SIMULATE"), "norv-simulate"]
    for c in candidates:
        if not c:
            continue
        if os.sep in c:
            if os.path.isfile(c) and os.access(c, os.X_OK):
                return os.path.abspath(c)
        elif shutil.which(c):
            return shutil.which(c)
    if given:
        raise Refusal("--norv-simulate {}: not an executable".format(given))
    raise Refusal("norv-simulate not found: put it on PATH, set NORV_SIMULATE or give --norv-simulate")


def _simulate(simulate, options, seed, path):
    cmd = [simulate] + options + ["--seed", str(seed), "--out", path]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True)
    if out.returncode != 0:
        raise Refusal("{} exited with status {}:\n{}".format(
            " ".join(shlex.quote(c) for c in cmd), out.returncode,
            (out.stderr or out.stdout).strip()))
    if ParmFile(os.path.join(path, "parm.dat")).logical("bootstrap"):
        raise Refusal("norv-simulate wrote bootstrap T; a Monte Carlo replication is one estimate")


def prepare_montecarlo(study_dir, reps, master, options_text, simulate):
    options = shlex.split(options_text)
    truth = simulate_truth(options)
    simulate = find_simulate(simulate)

    def fill():
        seeds = st.replication_seeds(master, range(1, reps + 1))
        entries = []
        for rep in range(1, reps + 1):
            path = os.path.join(study_dir, st.rep_dir_name(rep))
            _simulate(simulate, options, seeds[rep], path)
            st.write_seed_file(path, seeds[rep])
            entries.append(_entry(rep, st.MONTECARLO, seeds[rep]))
        st.write_truth(study_dir, truth)
        st.write_study(study_dir, st.MONTECARLO, reps=reps, seed=master,
                       simulate=options_text, norv_simulate=simulate)
        st.write_manifest(study_dir, entries)

    _make(study_dir, fill)
    print("{}: {} Monte Carlo replications; the truth is in {}".format(study_dir, reps, st.TRUTH))


def prepare_from_runs(study_dir, master, run_dirs, truth_path):
    """A Monte Carlo study of existing run directories: replication i is a copy of the
    input of the i-th directory (parm.dat and the files it names, not what a run there
    wrote), estimated afresh with its own seed; truth_path holds the true values."""
    truth = st.read_truth_file(truth_path)
    runs, seen = [], {}
    for d in run_dirs:
        run = RunInput(d)
        if run.directory in seen:
            raise Refusal("{} is given twice (also as {})".format(d, seen[run.directory]))
        seen[run.directory] = d
        if run.parm.logical("bootstrap"):
            raise Refusal("{}: parm.dat has bootstrap T; a Monte Carlo replication is one "
                          "estimate (set it to F)".format(d))
        runs.append(run)

    def fill():
        seeds = st.replication_seeds(master, range(1, len(runs) + 1))
        entries = []
        for rep, run in enumerate(runs, 1):
            path = os.path.join(study_dir, st.rep_dir_name(rep))
            run.copy(path)
            st.write_seed_file(path, seeds[rep])
            entries.append(_entry(rep, st.MONTECARLO, seeds[rep]))
        st.write_truth(study_dir, truth)
        st.write_study(study_dir, st.MONTECARLO, reps=len(runs), seed=master,
                       from_runs=[r.directory for r in runs],
                       truth_from=os.path.abspath(truth_path))
        st.write_manifest(study_dir, entries)

    _make(study_dir, fill)
    print("{}: {} Monte Carlo replications of the runs given; the truth is in {}".format(
        study_dir, len(runs), st.TRUTH))
