"""collect: one row per replication; duplicates refused; missing and failed ones reported."""

import os
import subprocess
import time
import unittest

import studies
from support import TempDirTest, binary, make_case, read_csv, run_tool
from norv_tools import collect
from norv_tools import parmfile
from norv_tools import results
from norv_tools import schema
from norv_tools import study as st
from norv_tools.engines import slurm


class CollectTest(TempDirTest):
    def study(self, reps=3):
        s = studies.Study(self.path("mc"), "montecarlo", reps)
        for i in range(1, reps + 1):
            s.finish(i, [studies.row(s.seeds[i], 1.0 + 0.1 * i)])
        return s

    def collected(self, s):
        return read_csv(os.path.join(s.root, "collected.csv"))

    def test_a_row_per_replication_with_its_id_and_seed(self):
        s = self.study()
        run_tool("collect", s.root, check=0)
        table = self.collected(s)
        self.assertEqual(table[0], collect.COLLECTED_COLUMNS + studies.HEADER)
        self.assertEqual([r[:4] for r in table[1:]],
                         [[str(i), "montecarlo", str(s.seeds[i]), "rep-000{}".format(i)] for i in (1, 2, 3)])
        g = table[0].index("gamma")
        self.assertEqual([float(r[g]) for r in table[1:]], [1.1, 1.2, 1.3])

    def test_duplicates_are_refused_and_nothing_written(self):
        def twice_in_one_directory(s):
            s.finish(2, [studies.row(s.seeds[2], 1.2), studies.row(s.seeds[2], 1.25)])

        def rows_of_two_runs(s):  # the bootstrap loop went on past the first run
            s.finish(2, [studies.row(s.seeds[2], 1.2), studies.row(s.seeds[2], 1.25, replication="2")])

        def copied_directory(s):  # rep-0003 holds rep-0001's results
            s.finish(3, [studies.row(s.seeds[1], 1.1)])

        def same_estimates_without_seed(s):  # as above, from a norv that reports no seed
            r1, r3 = studies.row("", 1.1), studies.row("", 1.1)
            s.finish(1, [r1])
            s.finish(3, [r3])

        def seed_twice_in_manifest(s):
            entries = st.read_manifest(s.root)
            entries[2]["seed"] = entries[0]["seed"]
            st.write_manifest(s.root, entries)

        for damage, message in ((twice_in_one_directory, "rep-0002: two rows"),
                                (rows_of_two_runs, "rep-0002: rows of 2 runs"),
                                (copied_directory, "rep-0003: a row of seed"),
                                (same_estimates_without_seed, "rep-0001 and rep-0003: identical"),
                                (seed_twice_in_manifest, "seed")):
            with self.subTest(damage.__name__):
                s = studies.Study(self.path(damage.__name__), "montecarlo", 3)
                for i in (1, 2, 3):
                    s.finish(i, [studies.row(s.seeds[i], 1.0 + 0.1 * i)])
                damage(s)
                out = run_tool("collect", s.root, check=1)
                self.assertIn("duplicate", out.stderr)
                self.assertIn(message, out.stderr)
                self.assertFalse(os.path.exists(os.path.join(s.root, "collected.csv")))

    def test_steps_of_one_run_are_not_duplicates(self):
        s = self.study()
        s.finish(2, [studies.row(s.seeds[2], 1.2, step="1"), studies.row(s.seeds[2], 1.4, step="2")])
        run_tool("collect", s.root, check=0)
        self.assertEqual(len(self.collected(s)), 1 + 4)

    def test_missing_and_failed_are_reported_and_the_rest_collected(self):
        s = self.study(reps=8)
        os.remove(os.path.join(s.dir(2), "rep.exit"))            # never started
        os.remove(os.path.join(s.dir(2), "results.dat.csv"))
        os.remove(os.path.join(s.dir(3), "results.dat.csv"))     # norv stopped on an error
        s.finish(3, [], status=1)
        os.remove(os.path.join(s.dir(3), "results.dat.csv"))
        with open(os.path.join(s.dir(3), "rep.out"), "w") as f:
            f.write("STOP: Error: data file record 17: own choice is 0.4, must be 0 or 1\n")
        os.remove(os.path.join(s.dir(4), "rep.exit"))            # running here
        sleeper = subprocess.Popen(["sleep", "60"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        s.attempt(4, sleeper.pid)
        os.remove(os.path.join(s.dir(5), "rep.exit"))            # killed: its pid is gone
        gone = subprocess.Popen(["true"])
        gone.wait()
        s.attempt(5, gone.pid)
        with open(os.path.join(s.dir(5), "check.dat"), "w") as f:
            f.write("x")
        s.finish(6, [])                                          # exit 0 but no row
        for rep, lock in ((7, False), (8, True)):                # started on another host
            os.remove(os.path.join(s.dir(rep), "rep.exit"))
            s.attempt(rep, 4321, host="node9")
            old = time.time() - 600
            os.utime(os.path.join(s.dir(rep), "rep.attempt"), (old, old))
            if lock:
                with open(os.path.join(s.dir(rep), "check.lock"), "w") as f:
                    f.write("pid 4321\nhost node9\nstarted 2024-01-01 12:00:01\n")
        out = run_tool("collect", s.root, check=3)
        table = self.collected(s)
        self.assertEqual([r[0] for r in table[1:]], ["1"])
        report = out.stderr
        for rep, words in ((2, "not started"), (3, "failed: norv exited with status 1: STOP: Error: data file record 17"),
                           (4, "running"), (5, "failed: interrupted"), (6, "without a results row"),
                           (7, "failed: interrupted on node9"), (8, "running: started 2024-01-01 12:00:00 on node9")):
            with self.subTest(rep=rep):
                line = [l for l in report.splitlines() if "rep-000{}".format(rep) in l]
                self.assertEqual(len(line), 1, report)
                self.assertIn(words, line[0])
        self.assertIn("resumes from check.dat", [l for l in report.splitlines() if "rep-0005" in l][0])
        self.assertIn("collected 1 of 8", report)

    def test_other_columns_in_one_replication_are_refused(self):
        s = self.study()
        header = studies.HEADER[:9] + ["x1", "x1_se", "x1_se_robust"] + studies.HEADER[9:]
        r = studies.row(s.seeds[2], 1.2)
        s.finish(2, [r[:9] + ["0.5", "", ""] + r[9:]], header=header)
        out = run_tool("collect", s.root, check=1)
        self.assertIn("other result columns", out.stderr)

    def test_parameters_are_the_columns_between_loglik_and_converged(self):
        header = ["mode", "loglik", "rho_x", "rho_x_se", "rho_x_se_robust", "rho_x_limit", "school_size",
                  "school_size_se", "extra_se_robust", "converged", "new_column"]
        self.assertEqual(schema.parameter_columns(header), ["rho_x", "school_size"])
        self.assertEqual(schema.parameter_columns(["loglik", "a", "a_se", "b"]), ["a", "b"])


class StatusTest(TempDirTest):
    def test_counts_listing_and_exit_status(self):
        s = studies.Study(self.path("mc"), "montecarlo", 3)
        s.finish(1, [studies.row(s.seeds[1], 1.1)])
        s.finish(2, [], status=1)
        out = run_tool("status", s.root, check=1)
        self.assertEqual(out.stdout.splitlines(), [
            "rep-0002  failed       norv exited with status 1",
            "rep-0003  not started",
            "3 replications: 1 done, 0 running, 1 failed, 1 not started"])
        s.finish(2, [studies.row(s.seeds[2], 1.2)])
        s.finish(3, [studies.row(s.seeds[3], 1.3)])
        out = run_tool("status", s.root, "--all", check=0)
        self.assertEqual(len(out.stdout.splitlines()), 4)
        self.assertIn("3 done", out.stdout)


class NorvsTableTest(TempDirTest):
    """The columns as the real norv writes them: the parameters found by name are the
    model's, those a row holds are the run's (as parm.dat names them for the free-format
    file), and every column the tools look for is there."""

    def test_point_estimates(self):
        norv = binary("NORV_BINARY", "norv")
        for edits in ({}, {"rho_type": "E"}, {"fix_gamma": "T"}):
            with self.subTest(edits=edits):
                d = make_case(self.path("run" + "".join(edits)), nobs=60,
                              edits=dict(edits, nrestarts="1"))
                out = subprocess.run([norv, "--seed", "3"], cwd=d, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
                self.assertEqual(out.returncode, 0, out.stderr)
                header, rows, _ = results.read_results(d)
                self.assertEqual(len(rows), 1)
                names = parmfile.parameter_names(parmfile.ParmFile(os.path.join(d, "parm.dat")))
                self.assertEqual(schema.parameter_columns(header),
                                 ["rho_x", "rho_e", "gamma", "constant", "x1", "x2", "x3"])
                self.assertEqual(schema.parameters_held(dict(zip(header, rows[0]))), names)
                for column in schema.ROW_KEY + ("loglik", "converged", "seed"):
                    self.assertIn(column, header)
                for p in names:
                    self.assertIn(p + "_se", header)
                    self.assertIn(p + "_se_robust", header)


class FreeFormatResultsTest(TempDirTest):
    """Without <results>.csv (norv before it) the plain results file is read, its parameters
    named from parm.dat."""

    def test_names_and_a_record_continued_on_the_next_line(self):
        s = studies.Study(self.path("mc"), "montecarlo", 1)
        d = s.dir(1)
        parm = parmfile.ParmFile(os.path.join(d, "parm.dat"))
        parm.set("nvar", "50")
        parm.set("rho_type", "E")
        parm.set("fix_gamma", "T")
        parm.write(os.path.join(d, "parm.dat"))
        values = [-1234.5] + [0.1 * k for k in range(1, 54)]  # loglik, rho_x, rho_e, constant, x1..x50
        items = [" -0.1234500000000000E+04"] + [" {:20.16f}".format(v) for v in values[1:]]
        first = []  # the items that fit in 1024 characters; the rest go on the next line
        while len("".join(first + items[:1])) <= 1024:
            first.append(items.pop(0))
        with open(os.path.join(d, "results.dat"), "w") as f:
            f.write("".join(first) + "\r\n" + "".join(items) + "\r\n")
        with open(os.path.join(d, "rep.exit"), "w") as f:
            f.write("status 0\n")
        header, rows, source = results.read_results(d)
        self.assertEqual(source, os.path.join(d, "results.dat"))
        names = schema.parameter_columns(header)
        self.assertEqual(names[:4], ["rho_x", "rho_e", "constant", "x1"])
        self.assertEqual(names[-1], "x50")
        self.assertEqual(len(rows), 1)
        row = dict(zip(header, rows[0]))
        self.assertAlmostEqual(float(row["loglik"]), -1234.5)
        self.assertAlmostEqual(float(row["x50"]), 5.3)
        self.assertEqual(row["x50_se"], "")

    def test_a_second_run_in_one_directory_is_a_duplicate(self):
        s = studies.Study(self.path("mc"), "montecarlo", 1)
        d = s.dir(1)
        row = " -0.1000000000000000E+04" + " 0.5000000000000000" * 6 + "\r\n"
        with open(os.path.join(d, "results.dat"), "w") as f:
            f.write(row + row.replace("0.5", "0.6"))
        with open(os.path.join(d, "rep.exit"), "w") as f:
            f.write("status 0\n")
        out = run_tool("collect", s.root, check=1)
        self.assertIn("rows of 2 runs", out.stderr)


class FailuresTest(TempDirTest):
    """Every failure is one line on standard error and a status, never a traceback."""

    def test_cases(self):
        def bad_bytes_in_the_manifest(s):
            with open(os.path.join(s.root, "manifest.csv"), "ab") as f:
                f.write(b"4,montecarlo,17,rep-000\xff\n")

        def another_header(s):
            with open(os.path.join(s.root, "manifest.csv"), "w") as f:
                f.write("rep,seed\n1,2\n")

        def damaged_study_json(s):
            with open(os.path.join(s.root, "study.json"), "w") as f:
                f.write('{"kind": "montecarlo"')

        def damaged_truth(s):
            with open(os.path.join(s.root, "truth.csv"), "w") as f:
                f.write("parameter,value\ngamma,one\n")

        def nothing(s):
            pass

        cases = [
            # (what, damage, command after the study, status, words of the line)
            ("status, a manifest with bytes that are not UTF-8", bad_bytes_in_the_manifest,
             ["status"], 1, "manifest.csv: line 5: byte 0xff is not UTF-8 text"),
            ("collect, not a manifest", another_header, ["collect"], 1, "not a manifest of replications"),
            ("summary, a damaged study.json", damaged_study_json, ["summary", "--no-plots"], 1,
             "study.json: not a study description"),
            ("summary, a damaged truth.csv", damaged_truth, ["summary", "--no-plots"], 1,
             "truth.csv: line 2: the value of gamma is not a finite number"),
            ("collect -o a directory", nothing, ["collect", "-o", "{root}"], 1, "cannot write"),
            ("collect -o below a file", nothing, ["collect", "-o", "{root}/manifest.csv/x.csv"], 1,
             "cannot write {root}/manifest.csv/x.csv: Not a directory"),
            ("summary -o below a file", nothing,
             ["summary", "--no-plots", "-o", "{root}/study.json/s.csv"], 1, "cannot write"),
            ("slurm --time not longer than the signal lead", nothing, ["slurm", "--time", "00:02:00"], 1,
             "--time 00:02:00 (120 s) is not longer than the signal lead --signal-seconds 300"),
            ("slurm --time in no format of sbatch", nothing, ["slurm", "--time", "2h"], 1,
             "--time 2h: not a time limit"),
            ("slurm --cpus-per-task 0", nothing, ["slurm", "--cpus-per-task", "0"], 1,
             "--cpus-per-task 0: each task needs at least one CPU"),
            ("slurm --signal-seconds 0", nothing, ["slurm", "--signal-seconds", "0"], 1,
             "--signal-seconds 0: must be from 1 to 65535"),
            ("parallel --threads 0", nothing, ["parallel", "--threads", "0", "--dry-run"], 1,
             "--threads 0"),
            ("slurm, a line break in a directive", nothing,
             ["slurm", "--job-name", "x\ntouch gotcha"], 1,
             "--job-name 'x\\ntouch gotcha': a control character (a line break?) cannot go"),
            ("parallel, a line break in the program's name", nothing,
             ["parallel", "--norv", "norv\nid", "--dry-run"], 1, "--norv 'norv\\nid'"),
        ]
        for what, damage, command, status, words in cases:
            with self.subTest(what):
                s = studies.Study(self.path(damage.__name__ + str(len(os.listdir(self.tmp)))),
                                  "montecarlo", 3, truth={"gamma": 1.0})
                for i in (1, 2, 3):
                    s.finish(i, [studies.row(s.seeds[i], 1.0 + 0.1 * i)])
                damage(s)
                args = [command[0], s.root] + [a.format(root=s.root) for a in command[1:]]
                out = run_tool(*args, check=status)
                self.assertNotIn("Traceback", out.stderr)
                self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
                self.assertIn(words.format(root=s.root), out.stderr)
                for script in ("replicate.sbatch", "replicate-task.sh"):
                    self.assertFalse(os.path.exists(os.path.join(s.root, script)))

    def test_the_time_limit_in_sbatch_formats(self):
        for text, seconds in (("90", 5400), ("90:30", 5430), ("2:00:00", 7200), ("1-0", 86400),
                              ("1-2:30", 95400), ("1-0:0:1", 86401), ("0", None),
                              ("UNLIMITED", None), ("infinite", None)):
            with self.subTest(text):
                self.assertEqual(slurm.time_limit_seconds(text), seconds)


if __name__ == "__main__":
    unittest.main()
