"""prepare: seeds reproducible and distinct; every replication directory complete."""

import json
import os
import re
import subprocess
import unittest

from support import TempDirTest, binary, make_case, read_csv, run_tool
from norv_tools import parmfile
from norv_tools import prepare
from norv_tools import study as st


def manifest(study):
    rows = read_csv(os.path.join(study, "manifest.csv"))
    return rows[0], rows[1:]


def files(path):
    out = {}
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), "rb") as f:
            out[name] = f.read()
    return out


class SeedTest(unittest.TestCase):
    def test_distinct_in_range_and_independent_of_the_count(self):
        seeds = st.replication_seeds(12345, range(0, 20001))
        self.assertEqual(len(set(seeds.values())), 20001)
        self.assertTrue(all(1 <= s <= 2**31 - 2 for s in seeds.values()))
        few = st.replication_seeds(12345, range(0, 10))
        self.assertEqual(few, {i: seeds[i] for i in range(10)})

    def test_master_seed_changes_every_seed(self):
        a = st.replication_seeds(1, range(100))
        b = st.replication_seeds(2, range(100))
        self.assertFalse(set(a.values()) & set(b.values()))


class BootstrapPrepareTest(TempDirTest):
    def test_directories(self):
        case = make_case(self.path("case"), nobs=60)
        run_tool("prepare", self.path("boot"), "--reps", 4, "--seed", 99, "--from-dir", case, check=0)
        header, rows = manifest(self.path("boot"))
        self.assertEqual(header, ["replication", "role", "seed", "directory"])
        self.assertEqual([(r[0], r[1], r[3]) for r in rows],
                         [("0", "original", "rep-0000")] +
                         [(str(i), "bootstrap", "rep-000{}".format(i)) for i in range(1, 5)])
        self.assertEqual(len({r[2] for r in rows}), 5)
        case_files = files(case)
        case_parm = case_files["parm.dat"].split(b"\r\n")
        for rep, role, seed, directory in rows:
            with self.subTest(rep=rep):
                got = files(self.path("boot", directory))
                self.assertEqual(sorted(got), ["data.txt", "parm.dat", "parmsa.dat", "rep.seed"])
                self.assertEqual(got["data.txt"], case_files["data.txt"])
                self.assertEqual(got["parmsa.dat"], case_files["parmsa.dat"])
                self.assertEqual(got["rep.seed"], "{}\n".format(seed).encode())
                parm = got["parm.dat"].split(b"\r\n")
                # Only the bootstrap record (line 21) differs from the case's parm.dat.
                self.assertEqual([i + 1 for i, (a, b) in enumerate(zip(parm, case_parm)) if a != b],
                                 [] if role == "original" else [21])
                self.assertEqual(parm[20], b"F" if role == "original" else b"T")

    def test_same_master_seed_same_study(self):
        case = make_case(self.path("case"), nobs=60)
        for name, seed in (("a", 5), ("b", 5), ("c", 6)):
            run_tool("prepare", self.path(name), "--reps", 3, "--seed", seed, "--from-dir", case, check=0)
        self.assertEqual(manifest(self.path("a")), manifest(self.path("b")))
        self.assertNotEqual(manifest(self.path("a"))[1], manifest(self.path("c"))[1])

    def test_a_case_that_loads_its_draws(self):
        case = make_case(self.path("case"), nobs=60, edits={"load_draws": "T"})
        with open(os.path.join(case, "draws.dat"), "w") as f:
            f.write(" 0.5 0.5\n")
        run_tool("prepare", self.path("boot"), "--reps", 2, "--seed", 1, "--from-dir", case, check=0)
        original = parmfile.ParmFile(self.path("boot", "rep-0000", "parm.dat"))
        self.assertTrue(original.logical("load_draws"))
        self.assertTrue(os.path.isfile(self.path("boot", "rep-0000", "draws.dat")))
        # Loading would also reload one bootstrap sample in every replication.
        for rep in ("rep-0001", "rep-0002"):
            parm = parmfile.ParmFile(self.path("boot", rep, "parm.dat"))
            self.assertFalse(parm.logical("load_draws"))
            self.assertTrue(parm.logical("bootstrap"))

    def test_refusals(self):
        case = make_case(self.path("case"), nobs=60)
        os.makedirs(self.path("full"))
        open(self.path("full", "x"), "w").close()
        no_data = make_case(self.path("nodata"), nobs=60)
        os.remove(os.path.join(no_data, "data.txt"))
        for args, words in (
                (["prepare", self.path("full"), "--reps", 2, "--seed", 1, "--from-dir", case], "not empty"),
                (["prepare", self.path("x"), "--reps", 2, "--seed", 1, "--from-dir", no_data], "data.txt"),
                (["prepare", self.path("x"), "--reps", 2, "--seed", 1, "--from-dir", self.tmp], "no parm.dat"),
                (["prepare", self.path("x"), "--reps", 0, "--seed", 1, "--from-dir", case], "--reps"),
                (["prepare", self.path("x"), "--reps", 2, "--seed", 1], "either")):
            with self.subTest(words=words):
                out = run_tool(*args, check=1)
                self.assertIn(words, out.stderr)
        self.assertFalse(os.path.exists(self.path("x")))


class RunsPrepareTest(TempDirTest):
    """A Monte Carlo study of run directories made some other way, with a truth file."""

    def runs(self, count=3):
        runs = []
        for i in range(count):
            run = make_case(self.path("runs", "run-{}".format(i)), nobs=60 + 10 * i)
            with open(os.path.join(run, "results.dat.csv"), "w") as f:  # a run made there
                f.write("mode,loglik\npoint,-1\n")
            runs.append(run)
        return runs

    def truth(self, text="parameter,value\nrho_x,0.3\ngamma, 1.0\nconstant,-0.2\n", name="truth.csv"):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def test_directories_seeds_and_truth(self):
        runs = self.runs()
        out = run_tool("prepare", self.path("mc"), "--seed", 9, "--from-runs", *runs,
                       "--truth", self.truth(), check=0)
        self.assertIn("3 Monte Carlo replications", out.stdout)
        header, rows = manifest(self.path("mc"))
        self.assertEqual([(r[0], r[1], r[3]) for r in rows],
                         [(str(i), "montecarlo", "rep-000{}".format(i)) for i in (1, 2, 3)])
        seeds = st.replication_seeds(9, range(1, 4))
        for (rep, _, seed, directory), run in zip(rows, runs):
            with self.subTest(rep=rep):
                self.assertEqual(int(seed), seeds[int(rep)])
                got = files(self.path("mc", directory))
                # The run's input, byte for byte; not what a run wrote there.
                self.assertEqual(sorted(got), ["data.txt", "parm.dat", "parmsa.dat", "rep.seed"])
                for name in ("data.txt", "parm.dat", "parmsa.dat"):
                    self.assertEqual(got[name], files(run)[name])
        self.assertEqual(read_csv(self.path("mc", "truth.csv")),
                         [["parameter", "value"], ["rho_x", "0.3"], ["gamma", "1.0"], ["constant", "-0.2"]])
        with open(self.path("mc", "study.json")) as f:
            study = json.load(f)
        self.assertEqual((study["kind"], study["reps"]), ("montecarlo", 3))
        self.assertEqual(study["from_runs"], runs)

    def test_refusals(self):
        runs = self.runs(2)
        boot = make_case(self.path("boot"), nobs=60, edits={"bootstrap": "T"})
        outside = make_case(self.path("outside"), nobs=60, edits={"datafile": "'../data.txt'"})
        truth = self.truth()
        for args, words in (
                (["--from-runs"] + runs, "--from-runs needs --truth"),
                (["--from-runs"] + runs + ["--truth", self.truth("parameter,value\ngamma,x\n", "bad.csv")],
                 "bad.csv: line 2: the value of gamma is not a finite number"),
                (["--from-runs", runs[0], runs[1], runs[0] + "/", "--truth", truth], "is given twice"),
                (["--from-runs", boot, "--truth", truth], "bootstrap T"),
                (["--from-runs", self.path("runs"), "--truth", truth], "no parm.dat"),
                (["--from-runs", outside, "--truth", truth], "outside the run's directory"),
                (["--from-runs"] + runs + ["--truth", truth, "--reps", 3], "--reps 3 but 2 run directories"),
                (["--simulate", "--nobs 80", "--truth", truth], "--truth goes with --from-runs")):
            with self.subTest(words=words):
                out = run_tool("prepare", self.path("x"), "--seed", 1, *args, check=1)
                self.assertIn(words, out.stderr)
                self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
        self.assertFalse(os.path.exists(self.path("x")))


class MonteCarloPrepareTest(TempDirTest):
    OPTIONS = "--nobs 80 --nvar 2 --numagg 1 --beta 0.25,-0.75 --gamma 0.7 --rho-e 0.2 --nsim 10"

    def setUp(self):
        super().setUp()
        self.simulate = binary("NORV_SIMULATE_BINARY", "norv-simulate")

    def prepare(self, name, seed, options=OPTIONS, check=0):
        return run_tool("prepare", self.path(name), "--reps", 3, "--seed", seed, "--simulate",
                        options, "--norv-simulate", self.simulate, check=check)

    def test_directories_seeds_and_truth(self):
        self.prepare("mc", 21)
        header, rows = manifest(self.path("mc"))
        self.assertEqual([(r[0], r[1]) for r in rows], [(str(i), "montecarlo") for i in (1, 2, 3)])
        datas = []
        for rep, _, seed, directory in rows:
            got = files(self.path("mc", directory))
            self.assertEqual(sorted(got), ["data.dat", "parm.dat", "rep.seed"])
            self.assertEqual(got["rep.seed"], "{}\n".format(seed).encode())
            # The data are those of norv-simulate with the replication's seed.
            alone = self.path("alone-" + rep)
            subprocess.run([self.simulate] + self.OPTIONS.split() + ["--seed", seed, "--out", alone], check=True,
                           stdout=subprocess.DEVNULL)
            self.assertEqual(got["data.dat"], files(alone)["data.dat"])
            self.assertEqual(got["parm.dat"], files(alone)["parm.dat"])
            self.assertFalse(parmfile.ParmFile(self.path("mc", directory, "parm.dat")).logical("bootstrap"))
            datas.append(got["data.dat"])
        self.assertEqual(len(set(datas)), 3)
        truth = read_csv(self.path("mc", "truth.csv"))
        self.assertEqual(truth, [["parameter", "value"], ["rho_x", "0.3"], ["rho_e", "0.2"],
                                 ["gamma", "0.7"], ["constant", "-0.2"], ["x1", "0.25"], ["x2", "-0.75"]])

    def test_reproducible(self):
        self.prepare("a", 8)
        self.prepare("b", 8)
        for rep in ("rep-0001", "rep-0002", "rep-0003"):
            self.assertEqual(files(self.path("a", rep)), files(self.path("b", rep)))

    def test_options_the_tool_sets_itself_are_refused(self):
        for option in ("--seed 3", "--out elsewhere", "--bootstrap"):
            with self.subTest(option=option):
                out = self.prepare("x", 1, self.OPTIONS + " " + option, check=1)
                self.assertIn(option.split()[0], out.stderr)
        self.assertFalse(os.path.exists(self.path("x")))

    def test_a_failing_norv_simulate_leaves_no_study(self):
        out = self.prepare("x", 1, self.OPTIONS + " --rule Q", check=1)
        self.assertIn("--rule", out.stderr)
        self.assertFalse(os.path.exists(self.path("x")))

    def test_a_failure_midway_empties_the_given_directory(self):
        # norv-simulate fails at the third replication, in a directory that was empty.
        wrapper = self.path("sim")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\necho x >> {0}\n[ "$(wc -l < {0})" -eq 3 ] && {{ echo disk full >&2; exit 1; }}\n'
                    'exec {1} "$@"\n'.format(self.path("count"), self.simulate))
        os.chmod(wrapper, 0o755)
        os.makedirs(self.path("empty"))
        out = run_tool("prepare", self.path("empty"), "--reps", 4, "--seed", 1, "--simulate",
                       self.OPTIONS, "--norv-simulate", wrapper, check=1)
        self.assertIn("disk full", out.stderr)
        self.assertEqual(os.listdir(self.path("empty")), [])

    def test_default_truth_is_norv_simulates(self):
        # The defaults the tool records must be those that norv-simulate states.
        text = subprocess.run([self.simulate, "--help"], stdout=subprocess.PIPE,
                              universal_newlines=True).stdout
        stated = dict(re.findall(r"^\s+(--[a-z-]+) \S+\s+.*\(default ([^)]+)\)", text, re.M))
        truth = dict(prepare.simulate_truth([]))
        self.assertEqual(truth["constant"], float(stated["--constant"]))
        self.assertEqual(truth["rho_x"], float(stated["--rho-x"]))
        self.assertEqual(truth["rho_e"], float(stated["--rho-e"]))
        self.assertEqual(truth["gamma"], float(stated["--gamma"]))
        self.assertEqual(len([k for k in truth if k.startswith("x")]), int(stated["--nvar"]))
        self.assertEqual(stated["--beta"], "0.5,-0.5,0.5,...")
        self.assertEqual([truth["x1"], truth["x2"], truth["x3"]], [0.5, -0.5, 0.5])


if __name__ == "__main__":
    unittest.main()
