"""Tests of norv-plot (the norv_tools.plot package, run as tools/plot/plot_results.py from
the source tree) on small hand-made results files and CSVs.

The rules (identified set, profile interval, axis range, the mode of a file, names from the
CSV) are tested on the package's functions with any Python 3; the command line is run as a
program; what a drawn figure holds (axis range, shaded band, markers on the bottom edge,
legend) is read back from the matplotlib figure under an interpreter that has matplotlib
(skipped with a message where none has)."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "plot", "plot_results.py"))
PACKAGE = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "python"))

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, PACKAGE)
from norv_tools import readers, schema  # noqa: E402
from norv_tools.errors import UsageError  # noqa: E402
from norv_tools.plot import rules, shapes  # noqa: E402


def _has_matplotlib(python):
    try:
        return subprocess.run([python, "-c", "import matplotlib"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except OSError:
        return False


def _python_with_matplotlib():
    for python in (sys.executable, "/usr/bin/python3"):
        if _has_matplotlib(python):
            return python
    return None


PYTHON_MPL = _python_with_matplotlib()
needs_matplotlib = unittest.skipIf(PYTHON_MPL is None, "no python3 with matplotlib")


# --------------------------------------------------------------------------------------
# Fixtures: files as the program writes them


def real(x):
    """A real as the program writes it: 16 decimals in 20 columns when 0.1 <= |x| < 100,
    else 0.ddddddddddddddddE+dd in 24 columns."""
    if math.isnan(x):
        return "NaN".rjust(24)
    if math.isinf(x):
        return ("-Infinity" if x < 0 else "Infinity").rjust(24)
    if 0.1 <= abs(x) < 100 and len(f"{abs(x):.16f}".split(".")[0]) <= 2:
        return f"{x:.16f}".rjust(20)
    if x == 0:
        return "0.0000000000000000E+00".rjust(24)
    mant, exp = f"{abs(x):.15e}".split("e")
    digits = mant.replace(".", "")
    out = ("-" if x < 0 else "") + "0." + digits + "E" + f"{int(exp) + 1:+03d}"
    return out.rjust(24)


def record(values):
    """One free-format record, broken at 1024 characters as the program does."""
    lines, line = [], ""
    for v in values:
        item = " " + real(v)
        if line and len(line) + len(item) > 1024:
            lines.append(line)
            line = ""
        line += item
    lines.append(line)
    return "".join(l + "\r\n" for l in lines)


def plot_file(points):
    """points: (gamma, lower, upper) per grid point."""
    return "".join(record([g, lo]) + record([up]) for g, lo, up in points)


def rows_file(rows):
    return "".join(record(r) for r in rows)


def boot_csv(names, rows, mode="point", **columns):
    """The CSV of bootstrap rows that hold rho_x, gamma, constant and the coefficients
    (names[4:]); rho_e is not in them."""
    csv_rows = []
    for r in rows:
        held = dict(zip(["rho_x", "gamma", "constant"] + names[4:], r[1:]))
        csv_rows.append((mode, r[0], held, {}))
    return csv_text(names, csv_rows, **columns)


PARAMS = ["rho_x", "rho_e", "gamma", "constant"]
# Columns of a newer norv's table than the ones above: more figures of each standard error,
# the likelihood-ratio test's, and some the tools do not know at all.
NEWER = {"se_suffixes": ("_se", "_se_robust", "_se_sim", "_se_total", "_se_flag"),
         "before_tail": ("lr_gamma", "lr_statistic", "lr_p_value", "se_kind"),
         "after_tail": ("bootstrap_of", "something_new")}


def csv_text(names, rows, se_suffixes=("_se", "_se_robust"), before_tail=(), after_tail=()):
    """The CSV beside a results file: rows are (mode, loglik, {parameter: value}, extra)."""
    header = ["mode", "step", "replication", "bound", "gamma_bound", "above_search_top",
              "fixed_gamma", "fixed_rho_e", "loglik"]
    for n in names:
        header += [n] + [n + s for s in se_suffixes]
    header += list(before_tail)
    header += ["converged", "reason", "gradient_norm", "predicted_gain", "nsim", "simulator",
               "rule", "seed", "evaluations", "seconds"] + list(after_tail)
    out = [",".join(header)]
    for step, (mode, loglik, params, extra) in enumerate(rows, 1):
        row = {h: "" for h in header}
        row.update(mode=mode, step=str(step), replication="1", loglik=repr(loglik))
        row.update(converged="1", reason="gradient", nsim="50", simulator="G", rule="L",
                   seed="7", evaluations="100", seconds="1.5")
        for n, v in params.items():
            row[n] = repr(v)
            row[n + "_se"] = "0.1"
        row.update(extra)
        out.append(",".join(row[h] for h in header))
    return "\n".join(out) + "\n"


# A likelihood plot on gamma = 0, 0.5, ..., 2.5: the lower bound peaks at -100 (gamma 1)
# and collapses from gamma 2; the upper bound reaches -100 at gammas 0.5 to 1.5.
PLOT = [
    (0.0, -103.0, -101.0),
    (0.5, -101.0, -99.5),
    (1.0, -100.0, -98.0),
    (1.5, -102.0, -99.0),
    (2.0, -160.0, -100.5),
    (2.5, -900.0, -104.0),
]


def interval_rows(logliks, gammas, rho_x=0.25, k=2):
    """An interval estimation: step 1 (rho_e = rho_x), step 2 (gamma 0.001), then a row per
    fixed rho_e 0, 0.1, ... with the given log-likelihoods and gammas; k coefficients."""
    coefs = [0.5 + 0.1 * j for j in range(k)]
    rows = [[-300.0, rho_x, rho_x, 1.1, -0.3] + coefs,
            [-320.0, 0.4, 0.7, 0.001, 0.2] + coefs]
    rho = 0.0
    for ll, g in zip(logliks, gammas):
        rows.append([ll, 0.2, rho, g, -0.1] + coefs)
        rho += 0.1
    return rows


# The profile peaks at rho_e 0.4; 0.3 to 0.5 are within 1.92 of the best, 0.7 too (a second
# piece), 0.2 is 1.93 below.
INTERVAL_LL = [-210.0, -205.0, -201.93, -200.5, -200.0, -201.0, -203.0, -201.5, -215.0, -230.0]
INTERVAL_GAMMA = [1.6, 1.4, 1.2, 1.0, 0.9, 0.8, 0.6, 0.4, 0.3, 0.1]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="norv_plot_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, newline=""):
        if isinstance(text, bytes):
            with open(self.path(name), "wb") as f:
                f.write(text)
        else:
            with open(self.path(name), "w", newline=newline) as f:
                f.write(text)
        return self.path(name)

    def run_script(self, *args, python=None, env=None):
        full_env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        full_env.update(env or {})
        p = subprocess.run([python or PYTHON_MPL or sys.executable, SCRIPT] + list(args),
                           cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, env=full_env)
        return p.returncode, p.stdout, p.stderr

    def assertOneLineMessage(self, err, *parts):
        self.assertNotIn("Traceback", err)
        lines = err.strip("\n").split("\n")
        self.assertEqual(len(lines), 1, err)
        self.assertTrue(lines[0].startswith("plot_results.py: "), err)
        for part in parts:
            self.assertIn(part, lines[0])


# --------------------------------------------------------------------------------------
# The rules, on the script's functions


class IdentifiedSet(unittest.TestCase):
    def test_cases(self):
        nan = float("nan")
        cases = [
            # name, lower, upper, set, index of the lower bound's maximum
            ("connected", [-3, -1, -2, -9], [-2, -0.5, -1, -1.5], [1, 2], 1),
            ("upper exactly at the maximum counts", [-3, -1, -2], [-1, -0.5, -1.0000001],
             [0, 1], 1),
            ("two pieces", [-5, -1, -6, -7, -8], [-0.5, -0.9, -3, -1, -4], [0, 1, 3], 1),
            ("one point", [-5, -1, -6], [-2, -1, -3], [1], 1),
            ("NaN upper is never in", [-2, -1, -2], [nan, -0.5, -1], [1, 2], 1),
            ("NaN lower is never the maximum", [nan, -4, -3], [0.0, -1, -3], [0, 1, 2], 2),
            ("infinite lower is never the maximum", [float("inf"), -4, -3], [0, -1, -5], [0, 1], 2),
            ("no finite upper", [-2, -1], [nan, float("-inf")], None, 1),
        ]
        for name, lower, upper, want, best in cases:
            with self.subTest(name):
                got, b = rules.identified_set(lower, upper)
                self.assertEqual(got, want)
                self.assertEqual(b, best)

    def test_texts(self):
        xs = [0.0, 0.5, 1.0, 1.5, 2.0, 2.5]
        cases = [
            ([1, 2], "[0.5, 1]", "2 to 3 of 6", "0.5 to 1"),
            ([0, 1, 4], "[0, 0.5] union {2}", "1 to 2, 5 of 6", "0 to 0.5, 2"),
            ([5], "{2.5}", "6 of 6", "2.5"),
        ]
        for idx, text, points, values in cases:
            with self.subTest(idx=idx):
                self.assertEqual(rules.set_text(xs, idx), text)
                self.assertEqual(rules.grid_points(idx, len(xs)), points)
                self.assertEqual(rules.describe_points(xs, idx), values)


class ProfileInterval(unittest.TestCase):
    def test_cases(self):
        nan = float("nan")
        cases = [
            ("within 1.92", [-10, -8.1, -7, -8.9, -12], [1, 2, 3], 2),
            ("1.93 below is out, 1.92 in", [-8.93, -7, -8.92], [1, 2], 1),
            ("two pieces", [-7, -10, -7.5, -9.5], [0, 2], 0),
            ("NaN left out", [nan, -7, -8], [1, 2], 1),
            ("the best alone", [-20, -7, -30], [1], 1),
        ]
        for name, ll, want, best in cases:
            with self.subTest(name):
                got, b = rules.profile_interval([0.1 * i for i in range(len(ll))], ll)
                self.assertEqual(got, want)
                self.assertEqual(b, best)

    def test_the_drop_is_half_the_chi_square_quantile(self):
        self.assertAlmostEqual(rules.PROFILE_DROP, 1.920729, places=6)


class AxisRange(unittest.TestCase):
    def test_default_rule(self):
        cases = [
            # name, top, need, values, bottom
            ("ten units below the top", -100, -102, [-100, -102, -500], -110),
            ("wider when the level to see is far down", -100, -120, [-100, -120, -900], -130),
            ("down to the lowest value when all fit", -100, -101, [-100, -101, -104], -104.5),
            ("the level to see below every value", -100, -103, [-100, -101], -103.5),
        ]
        for name, top, need, values, bottom in cases:
            with self.subTest(name):
                lo, hi = rules.y_range(top, need, values)
                self.assertAlmostEqual(lo, bottom)
                self.assertGreater(hi, top)

    def test_options(self):
        self.assertEqual(rules.y_range(-100, -102, [-500], below=25)[0], -125)
        self.assertEqual(rules.y_range(-100, -102, [-500], ymin=-140.5)[0], -140.5)
        with self.assertRaises(UsageError):
            rules.y_range(-100, -102, [-500], ymin=-99)


class FileShapes(unittest.TestCase):
    def records(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".dat", delete=False, newline="") as f:
            f.write(text)
        self.addCleanup(os.remove, f.name)
        return readers.read_records(f.name)

    def test_interval_steps(self):
        one = interval_rows(INTERVAL_LL, INTERVAL_GAMMA)
        cases = [
            ("a sequence", one, list(range(1, 13))),
            ("an unfinished one", one[:5], [1, 2, 3, 4, 5]),
            ("two sequences", one + one[:4], list(range(1, 13)) + [1, 2, 3, 4]),
            ("bootstrap rows", [[-10, 0.3, 1.2, -0.2, 0.5, 0.6]] * 4, None),
            ("step 2 without gamma 0.001", [one[0], [-9, 0.3, 0.5, 0.2, 0.1, 0.1]] + one[2:], None),
            ("fixed rho_e not climbing", one[:4] + [one[3]], None),
            ("fixed rho_e climbing by another step", one[:5] + [one[6]], None),
            ("a fixed rho_e equal to rho_x is no start", one[:5],  # rho_x 0.2 at rho_e 0.2
             [1, 2, 3, 4, 5]),
            ("a last row with rho_e = rho_x is a start", one + one[:1], list(range(1, 13)) + [1]),
            ("not starting at step 1", one[1:], None),
        ]
        for name, rows, want in cases:
            with self.subTest(name):
                self.assertEqual(shapes.interval_steps(self.records(rows_file(rows))), want)

    def test_describe(self):
        one = interval_rows(INTERVAL_LL, INTERVAL_GAMMA)
        cases = [
            ("bounds", record([0.8]) + record([4.0]), "bounds", "2 records of one value each"),
            ("plot", plot_file(PLOT), "plot", "12 records alternating"),
            ("interval", rows_file(one), "interval", "12 rows of 7 values"),
            ("point", rows_file([[-10, 0.3, 1, 2]] * 3), "point", "3 rows of 4 values"),
            ("mixed", record([1, 2, 3]) + record([1, 2]) + record([1, 2, 3]), None,
             "mixed lengths (2, 3 values)"),
        ]
        for name, text, mode, phrase in cases:
            with self.subTest(name):
                found, m = shapes.describe(self.records(text))
                self.assertEqual(m, mode)
                self.assertIn(phrase, found)

    def test_a_long_row_broken_over_lines_is_one_row(self):
        rows = [[-1234.5] + [0.5 + j for j in range(60)] for _ in range(3)]
        text = rows_file(rows)
        self.assertGreater(text.count("\n"), 3)  # the writer broke each row
        got = readers.uniform_rows(self.records(text))
        self.assertEqual([r.values for r in got], rows)

    def test_plot_runs(self):
        again = [(0.0, -50, -49), (1.0, -48, -47)]
        cases = [
            ("one plot", plot_file(PLOT), [len(PLOT)], []),
            ("two plots", plot_file(PLOT) + plot_file(again), [len(PLOT), 2], []),
            ("unfinished grid point left out", plot_file(PLOT[:3]) + record([2.0, -5.0]), [3],
             [2.0]),
            ("unfinished plot, then a new one", plot_file(PLOT[:3]) + record([1.5, -9.0])
             + plot_file(again), [3, 2], [1.5]),
        ]
        for name, text, sizes, left_out in cases:
            with self.subTest(name):
                runs, left = shapes.plot_runs("x", self.records(text))
                self.assertEqual([len(r) for r in runs], sizes)
                self.assertEqual([r.values[0] for r in left], left_out)
        self.assertEqual(shapes.plot_runs("x", self.records(plot_file(PLOT)))[0][0][2], PLOT[2])

    def test_parameter_columns(self):
        header = csv_text(PARAMS + ["age", "income_se_x"], []).strip().split(",")
        self.assertEqual(schema.parameter_columns(header), PARAMS + ["age", "income_se_x"])
        newer = csv_text(PARAMS + ["age", "x1_self"], [], **NEWER).strip().split(",")
        self.assertEqual(schema.parameter_columns(newer), PARAMS + ["age", "x1_self"])
        row = dict.fromkeys(header, "")
        row.update(rho_x="0.3", gamma="1.0", constant="-0.2", age="0.5", age_se="0.1")
        self.assertEqual(schema.parameters_held(row), ["rho_x", "gamma", "constant", "age"])

    def test_reads_fortran_exponents_and_non_finite_values(self):
        r = self.records(" 0.1D+01 -0.25d-1 NaN -Infinity\r\n\r\n 2,3\n")
        self.assertEqual(r[0].values[:2], [1.0, -0.025])
        self.assertTrue(math.isnan(r[0].values[2]))
        self.assertEqual(r[0].values[3], float("-inf"))
        self.assertEqual(r[1].values, [2.0, 3.0])


# --------------------------------------------------------------------------------------
# The command line: refusals are one line, never a traceback


class Refusals(Scratch):
    def test_cases(self):
        interval = rows_file(interval_rows(INTERVAL_LL, INTERVAL_GAMMA))
        boot = rows_file([[-10, 1, 2, 3], [-11, 2, 2.5, 3]])
        bounds = record([0.8]) + record([4.0])
        cases = [
            # name, files, arguments, status, parts of the message
            ("missing file", {}, ["plot", "none.dat", "o.png"], 1, ["none.dat: no such file"]),
            ("empty file", {"r.dat": ""}, ["plot", "r.dat", "o.png"], 1, ["r.dat: empty file"]),
            ("blank lines only", {"r.dat": "\r\n \r\n"}, ["interval", "r.dat", "o.png"], 1,
             ["empty file"]),
            ("a directory", {"d/x": ""}, ["bootstrap", "d", "o.png"], 1, ["d: is a directory"]),
            ("text, not numbers", {"r.dat": " 1.0 abc\r\n"}, ["plot", "r.dat", "o.png"], 1,
             ["r.dat:1: not a record of numbers", "abc"]),
            ("bootstrap file to plot", {"r.dat": boot}, ["plot", "r.dat", "o.png"], 1,
             ["2 rows of 4 values, point estimates", "plot draws a likelihood plot",
              "try: plot_results.py bootstrap"]),
            ("bounds file to plot", {"r.dat": bounds}, ["plot", "r.dat", "o.png"], 1,
             ["2 records of one value each, the ends of a bounds search"]),
            ("plot file to interval", {"r.dat": plot_file(PLOT)}, ["interval", "r.dat", "o.png"],
             1, ["a likelihood plot (equilibrium_type P)", "try: plot_results.py plot"]),
            ("interval file to bootstrap", {"r.dat": interval}, ["bootstrap", "r.dat", "o.png"],
             1, ["12 rows of 7 values, an interval estimation", "try: plot_results.py interval"]),
            ("bootstrap file to interval", {"r.dat": boot}, ["interval", "r.dat", "o.png"], 1,
             ["point estimates or bootstrap replications", "interval draws an interval"]),
            ("one grid point", {"r.dat": plot_file(PLOT[:1])}, ["plot", "r.dat", "o.png"], 1,
             ["too few records: 1 complete grid point", "at least 2"]),
            ("no complete grid point", {"r.dat": record([0.0, -5.0])}, ["plot", "r.dat", "o.png"],
             1, ["no complete grid point"]),
            ("an interval of three rows",
             {"r.dat": rows_file(interval_rows(INTERVAL_LL[:1], INTERVAL_GAMMA[:1]))},
             ["interval", "r.dat", "o.png"], 1, ["too few records: 3 rows", "1 with rho_e fixed"]),
            ("one replication", {"r.dat": record([-10, 1, 2])}, ["bootstrap", "r.dat", "o.png"], 1,
             ["too few records: 1 row,"]),
            ("rows of two lengths", {"r.dat": record([-10, 1, 2]) + record([-10, 1, 2, 3])},
             ["bootstrap", "r.dat", "o.png"], 1, ["mixed lengths (3, 4 values)"]),
            ("no finite lower bound",
             {"r.dat": plot_file([(0.0, float("nan"), -1), (1.0, float("nan"), -2)])},
             ["plot", "r.dat", "o.png"], 1, ["no grid point has a finite lower-bound"]),
            ("CSV of a bounds search to plot",
             {"r.dat": plot_file(PLOT[:1]),
              "r.dat.csv": csv_text(PARAMS, [("bounds", -1.0, {}, {"bound": "lower"}),
                                             ("bounds", -1.0, {}, {"bound": "upper"})])},
             ["plot", "r.dat", "o.png"], 1,
             ["r.dat.csv: 2 rows of mode bounds, the ends of a bounds search",
              "plot draws a likelihood plot"]),
            ("CSV of point rows to interval",
             {"r.dat": boot, "r.dat.csv": csv_text(PARAMS, [("point", -10, {}, {})] * 2)},
             ["interval", "r.dat", "o.png"], 1,
             ["2 rows of mode point, point estimates", "try: plot_results.py bootstrap"]),
            ("output neither PNG, PDF nor SVG", {"r.dat": plot_file(PLOT)},
             ["plot", "r.dat", "o.jpg"], 2,
             ["o.jpg: the output's name must end in .png, .pdf or .svg (not .jpg)"]),
            ("output without extension", {"r.dat": plot_file(PLOT)}, ["plot", "r.dat", "out"], 2,
             ["must end in .png, .pdf or .svg"]),
            ("names of the wrong count", {"r.dat": boot},
             ["bootstrap", "r.dat", "o.png", "--names", "a", "b"], 2,
             ["2 names given for 3 parameters"]),
            ("interval names of the wrong count", {"r.dat": interval},
             ["interval", "r.dat", "o.png", "--names", "a"], 2,
             ["1 name given for 6 columns"]),
            ("a run that is not there", {"r.dat": plot_file(PLOT)},
             ["plot", "r.dat", "o.png", "--run", "2"], 2, ["--run 2: the file holds 1 plot"]),
            ("--below not positive", {"r.dat": plot_file(PLOT)},
             ["plot", "r.dat", "o.png", "--below", "0"], 2,
             ["--below 0: must be a positive number"]),
            ("--below infinite", {"r.dat": plot_file(PLOT)},
             ["plot", "r.dat", "o.png", "--below", "inf"], 2, ["--below inf: must be a positive"]),
            ("--ymin infinite", {"r.dat": plot_file(PLOT)},
             ["interval", "r.dat", "o.png", "--ymin=-inf"], 2, ["--ymin -inf: must be a finite"]),
            ("bytes that are no text", {"r.dat": b"\xff\xfe 1 2\r\n"},
             ["plot", "r.dat", "o.png"], 1, ["r.dat:1: not a record of numbers"]),
            ("--ymin above the maximum", {"r.dat": plot_file(PLOT)},
             ["plot", "r.dat", "o.png", "--ymin", "-50"], 2, ["not below the maximum"]),
        ]
        for name, files, args, status, parts in cases:
            with self.subTest(name):
                for f in os.listdir(self.dir):
                    p = self.path(f)
                    shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
                for fname, text in files.items():
                    os.makedirs(os.path.dirname(self.path(fname)), exist_ok=True)
                    self.write(fname, text)
                rc, out, err = self.run_script(*args)
                self.assertEqual(rc, status, err)
                self.assertOneLineMessage(err, *parts)
                self.assertFalse(os.path.isfile(self.path(args[2])), "a picture was written")

    def test_usage_error_of_the_parser_is_status_2(self):
        rc, _, err = self.run_script("plot", "only-one-argument")
        self.assertEqual(rc, 2)
        self.assertNotIn("Traceback", err)
        rc, _, err = self.run_script("histogram", "r.dat", "o.png")
        self.assertEqual(rc, 2)

    def test_without_matplotlib_a_one_line_message(self):
        fake = self.path("nompl")
        os.makedirs(os.path.join(fake, "matplotlib"))
        self.write("nompl/matplotlib/__init__.py", "raise ImportError('no matplotlib here')\n")
        self.write("r.dat", plot_file(PLOT))
        rc, out, err = self.run_script("plot", "r.dat", "o.png", python=sys.executable,
                                       env={"PYTHONPATH": fake})
        self.assertEqual(rc, 1)
        self.assertOneLineMessage(err, "matplotlib is needed", "python3-matplotlib")
        self.assertIn("identified set of gamma", out)  # the numbers come all the same
        self.assertFalse(os.path.exists(self.path("o.png")))


# --------------------------------------------------------------------------------------
# Drawing: the script's main under matplotlib, several cases in one process

# For each case: writes its files in a clean directory, runs main with its arguments,
# and records the exit status, what was printed and what the figure holds (the figure is
# not saved; the file formats are tested by running the script).
_DRIVER = textwrap.dedent(r"""
    import contextlib, io, json, os, shutil, sys
    sys.dont_write_bytecode = True
    sys.path.insert(0, sys.argv[1])
    from norv_tools.plot import cli, figures
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    facts = {}

    def save(fig, out, fmt):
        axes = []
        for ax in fig.axes:
            lines = []
            for l in ax.get_lines():
                lines.append({"label": l.get_label(), "x": [float(v) for v in l.get_xdata()],
                              "y": [float(v) for v in l.get_ydata()],
                              "clip_on": l.get_clip_on()})
            spans = []
            for p in ax.patches:
                if p.get_label() == "":
                    continue
                xy = p.get_patch_transform().transform(p.get_path().vertices)
                spans.append([float(xy[:, 0].min()), float(xy[:, 0].max())])
            axes.append({"ylim": [float(v) for v in ax.get_ylim()], "lines": lines,
                         "spans": spans, "title": ax.get_title(), "xlabel": ax.get_xlabel(),
                         "ylabel": ax.get_ylabel(), "visible": ax.axison})
        sup = fig._suptitle.get_text() if fig._suptitle is not None else ""
        facts.update(axes=axes, legend=[t.get_text() for lg in fig.legends for t in lg.get_texts()],
                     format=fmt, out=out, suptitle=sup)

    figures.save = save
    with open(sys.argv[2]) as f:
        cases = json.load(f)
    results = []
    for case in cases:
        for name in os.listdir("."):
            shutil.rmtree(name) if os.path.isdir(name) else os.remove(name)
        for name, text in case["files"].items():
            with open(name, "w", newline="") as f:
                f.write(text)
        facts.clear()
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                rc = cli.main(case["args"])
            except SystemExit as e:
                rc = e.code
        plt.close("all")
        results.append({"rc": rc, "out": out.getvalue(), "err": err.getvalue(),
                        "facts": dict(facts)})
    with open(sys.argv[3], "w") as f:
        json.dump(results, f)
""")


class Drawn(Scratch):
    """Runs cases (files, arguments) in one process under matplotlib."""

    def draw(self, cases):
        work = os.path.join(self.dir, "work")
        os.makedirs(work, exist_ok=True)
        listed = [{"files": files, "args": list(args)} for files, args in cases]
        with open(self.path("cases.json"), "w") as f:
            json.dump(listed, f)
        p = subprocess.run([PYTHON_MPL, "-c", _DRIVER, PACKAGE, self.path("cases.json"),
                            self.path("results.json")], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True,
                           env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("results.json")) as f:
            return json.load(f)

    def draw_one(self, files, *args, status=0):
        r = self.draw([(files, args)])[0]
        self.assertEqual(r["rc"], status, r["err"])
        return r

    @staticmethod
    def line(ax, label_start):
        found = [l for l in ax["lines"] if l["label"].startswith(label_start)]
        return found[0] if found else None


# --------------------------------------------------------------------------------------
# What is printed


@needs_matplotlib
class Printed(Drawn):
    def test_plot(self):
        r = self.draw_one({"r.dat": plot_file(PLOT)}, "plot", "r.dat", "o.png")
        lines = r["out"].splitlines()
        self.assertEqual(lines[0], "maximum of the lower bound: -100 at gamma = 1")
        self.assertIn("maximum of the upper bound: -98 at gamma = 1", lines)
        self.assertIn("identified set of gamma: [0.5, 1.5] (grid points 2 to 4 of 6: upper "
                      "bound >= -100, the maximum of the lower bound)", lines)
        self.assertIn("lower bound below the axis (-108) at gamma = 2 to 2.5 (down to -900)",
                      lines)
        self.assertNotIn("upper bound below the axis", r["out"])
        self.assertNotIn("end of the grid", r["out"])
        self.assertEqual(r["err"], "")

    def test_plot_cases(self):
        cases = [
            ("two pieces and the end of the grid",
             [(0, -5, -0.8), (1, -1, -0.5), (2, -6, -3), (3, -7, -0.9)],
             ["identified set of gamma: [0, 1] union {3} (grid points 1 to 2, 4 of 4:",
              "note: the set reaches the end of the grid (gamma = 3); it may go on beyond"]),
            ("upper below lower",
             [(0, -5, -0.9), (1, -1, -1.5), (2, -6, -0.2)],
             ["identified set of gamma: {0} union {2}",
              "warning: upper bound below the lower bound at gamma = 1: an estimate there "
              "fell short of its maximum"]),
            ("NaN in both bounds",
             [(0, -5, -4), (1, float("nan"), -0.5), (2, -2, float("nan")), (3, -6, -3)],
             ["maximum of the lower bound: -2 at gamma = 2", "identified set of gamma: {1}"]),
            ("the upper bound collapses too",
             [(0, -500, -400), (1, -1, -0.5), (2, -2, -1)],
             ["lower bound below the axis (-10.5) at gamma = 0 (down to -500)",
              "upper bound below the axis (-10.5) at gamma = 0 (down to -400)"]),
            ("no upper bound reaches the maximum",
             [(0, -5, -6), (1, -1, -2)],
             ["identified set of gamma: empty on the grid (no upper bound reaches -1)"]),
        ]
        results = self.draw([({"r.dat": plot_file(p)}, ["plot", "r.dat", "o.png"])
                             for _, p, _ in cases])
        for (name, _, wanted), r in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(r["rc"], 0, r["err"])
                for w in wanted:
                    self.assertIn(w, r["out"])

    def test_axis_options_change_what_is_below_it(self):
        cases = [
            (["--below", "100"], "lower bound below the axis (-198) at gamma = 2.5 (down to -900)"),
            (["--ymin", "-170"], "lower bound below the axis (-170) at gamma = 2.5 (down to -900)"),
            (["--below", "1000"], None),
        ]
        results = self.draw([({"r.dat": plot_file(PLOT)}, ["plot", "r.dat", "o.png"] + opts)
                             for opts, _ in cases])
        for (opts, wanted), r in zip(cases, results):
            with self.subTest(opts=opts):
                self.assertEqual(r["rc"], 0, r["err"])
                if wanted:
                    self.assertIn(wanted, r["out"])
                else:
                    self.assertNotIn("below the axis", r["out"])

    def test_several_plots_in_one_file(self):
        second = [(0.0, -50.0, -49.0), (1.0, -48.0, -47.0)]
        files = {"r.dat": plot_file(PLOT) + plot_file(second)}
        last, first = self.draw([(files, ["plot", "r.dat", "o.png"]),
                                 (files, ["plot", "r.dat", "o.png", "--run", "1"])])
        self.assertEqual(last["rc"], 0, last["err"])
        self.assertTrue(last["out"].startswith("maximum of the lower bound: -48 at gamma = 1\n"))
        self.assertIn("note: the file holds 2 plots (6, 2 grid points); drawing number 2 "
                      "(the last); --run K for another", last["err"])
        self.assertEqual(first["rc"], 0, first["err"])
        self.assertTrue(first["out"].startswith("maximum of the lower bound: -100 at gamma = 1\n"))

    def test_unfinished_grid_point(self):
        r = self.draw_one({"r.dat": plot_file(PLOT[:3]) + record([1.5, -99.0])},
                          "plot", "r.dat", "o.png")
        self.assertIn("line 7 (gamma = 1.5): grid point without its upper bound, left out",
                      r["err"])
        self.assertIn("maximum of the lower bound: -100 at gamma = 1", r["out"])

    def test_interval(self):
        r = self.draw_one({"r.dat": rows_file(interval_rows(INTERVAL_LL, INTERVAL_GAMMA))},
                          "interval", "r.dat", "o.png")
        lines = r["out"].splitlines()
        self.assertEqual(lines[0], "interval estimation: 10 rows with rho_e fixed (0 to 0.9)")
        self.assertIn("best log-likelihood: -200 at rho_e = 0.4 (gamma = 0.9)", lines)
        self.assertIn("95% profile-likelihood interval of rho_e: [0.3, 0.5] union {0.7} "
                      "(grid points 4 to 6, 8 of 10: log-likelihood >= -201.9207294, within "
                      "1.92 of the best)", lines)
        self.assertIn("rho_e = rho_x (step 1): log-likelihood -300, rho_x = 0.25, gamma = 1.1",
                      lines)
        self.assertIn("gamma fixed at 0.001 (step 2): log-likelihood -320, rho_e = 0.7", lines)
        header = [l for l in lines if l.split()[:1] == ["loglik"]]
        self.assertEqual(header[0].split(), ["loglik", "rho_x", "rho_e", "gamma", "constant",
                                             "x1", "x2"])
        self.assertIn("log-likelihood below the axis (-210) at rho_e = 0.8 to 0.9 (down to -230)",
                      lines)
        self.assertNotIn("end of the grid", r["out"])
        self.assertEqual(r["err"], "")

    def test_interval_cases(self):
        cases = [
            ("reaches the first point", [-200.0, -201.0, -205.0], ["interval of rho_e: [0, 0.1]",
             "reaches the end of the grid at its first point (rho_e = 0)", ", unfinished"]),
            ("reaches the last point", [-205.0, -201.0, -200.0], ["[0.1, 0.2]",
             "at its last point (rho_e = 0.2)"]),
            ("a NaN row is no grid point", [-200.0, float("nan"), -201.0, -209.0],
             ["{0} union {0.2} (grid points 1, 3 of 4"]),
        ]
        results = self.draw([({"r.dat": rows_file(interval_rows(ll, [1.0] * len(ll)))},
                              ["interval", "r.dat", "o.png"]) for _, ll, _ in cases])
        for (name, _, wanted), r in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(r["rc"], 0, r["err"])
                for w in wanted:
                    self.assertIn(w, r["out"])

    def test_interval_of_a_bootstrap_draws_the_last_sequence(self):
        first = interval_rows([-9.0, -8.0, -7.0], [1.0] * 3)
        last = interval_rows(INTERVAL_LL, INTERVAL_GAMMA)
        files = {"r.dat": rows_file(first + last)}
        r2, r1 = self.draw([(files, ["interval", "r.dat", "o.png"]),
                            (files, ["interval", "r.dat", "o.png", "--run", "1"])])
        self.assertEqual(r2["rc"], 0, r2["err"])
        self.assertIn("best log-likelihood: -200 at rho_e = 0.4", r2["out"])
        self.assertIn("the file holds 2 sequences (5, 12 rows)", r2["err"])
        self.assertEqual(r1["rc"], 0, r1["err"])
        self.assertIn("best log-likelihood: -7 at rho_e = 0.2", r1["out"])

    def test_bootstrap_table(self):
        # parameters 1..4, 2 / 2.5 alternating, 3: s.e. sqrt(5/3), sqrt(1/12), 0
        r = self.draw_one({"r.dat": rows_file([[-10, 1, 2, 3], [-11, 2, 2.5, 3], [-12, 3, 2, 3],
                                               [-9, 4, 2.5, 3]])}, "bootstrap", "r.dat", "o.png")
        want = {"b(1)": (2.5, math.sqrt(5 / 3)), "b(2)": (2.25, math.sqrt(1 / 12)),
                "b(3)": (3.0, 0.0)}
        for line in r["out"].splitlines():
            parts = line.split()
            if parts and parts[0] in want:
                mean, se = want.pop(parts[0])
                self.assertAlmostEqual(float(parts[1]), mean, places=7)
                self.assertAlmostEqual(float(parts[2]), se, places=7)
        self.assertEqual(want, {})
        self.assertIn("4 replications\n", r["out"])


# --------------------------------------------------------------------------------------
# Names and modes from the CSV

BOOT = [[-10.0, 0.3, 1.0, -0.2, 0.5, 0.4], [-11.0, 0.35, 1.2, -0.1, 0.6, 0.3],
        [-10.5, 0.32, 0.9, -0.3, 0.55, 0.5]]


def table_names(out):
    """The names of the bootstrap table's rows."""
    names = []
    started = False
    for line in out.splitlines():
        if line.split()[:1] == ["parameter"]:
            started = True
        elif started:
            names.append(line.split()[0])
    return names


@needs_matplotlib
class FromTheCsv(Drawn):
    def test_bootstrap_names(self):
        names = PARAMS + ["age", "income"]
        generic = ["b(1)", "b(2)", "b(3)", "b(4)", "b(5)"]
        cases = [
            ("names of the held parameters", boot_csv(names, BOOT), [],
             ["rho_x", "gamma", "constant", "age", "income"], ""),
            ("--names wins", boot_csv(names, BOOT), ["--names", "a", "b", "c", "d", "e"],
             ["a", "b", "c", "d", "e"], ""),
            ("a CSV of other rows is not used", boot_csv(names, BOOT[:2]), [], generic,
             "r.dat.csv not used: 2 rows for 3 records in r.dat"),
            ("a CSV without a mode column is not used",
             boot_csv(names, BOOT).replace("mode,", "kind,", 1), [], generic,
             "no mode and loglik columns"),
            ("a CSV row of another length is not used",
             boot_csv(names, BOOT).rstrip("\n") + ",extra\n", [], generic,
             "line 4 has 38 fields, the header 37"),
            ("a CSV whose parameters do not fit the rows", boot_csv(PARAMS + ["age"], BOOT), [],
             generic, "do not match the rows' 5 values"),
        ]
        results = self.draw([({"r.dat": rows_file(BOOT), "r.dat.csv": csv},
                              ["bootstrap", "r.dat", "o.png"] + opts)
                             for _, csv, opts, _, _ in cases])
        for (name, _, _, want, warning), r in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(r["rc"], 0, r["err"])
                self.assertEqual(table_names(r["out"]), want)
                if warning:
                    self.assertIn(warning, r["err"])
                    self.assertEqual(len(r["err"].strip().splitlines()), 1, r["err"])
                else:
                    self.assertEqual(r["err"], "")

    def test_a_bootstrap_series_in_a_newer_table(self):
        # A point estimate, then a bootstrap series (rows of mode bootstrap), in a table with
        # columns these tools do not know.
        names = PARAMS + ["age", "income"]
        point = [-9.0, 0.3, 1.1, -0.2, 0.5, 0.4]
        table = csv_text(names, [("point", point[0], dict(zip(["rho_x", "gamma", "constant", "age",
                                                               "income"], point[1:])), {})], **NEWER)
        series = boot_csv(names, BOOT, mode="bootstrap", **NEWER)
        r = self.draw_one({"r.dat": rows_file([point] + BOOT),
                           "r.dat.csv": table + series.split("\n", 1)[1]},
                          "bootstrap", "r.dat", "o.png")
        self.assertEqual(table_names(r["out"]), ["rho_x", "gamma", "constant", "age", "income"])
        self.assertIn("3 replications\n", r["out"])
        self.assertIn("note: using the 3 rows of mode bootstrap of the 4 in r.dat", r["err"])

    def test_interval_names(self):
        rows = interval_rows(INTERVAL_LL, INTERVAL_GAMMA)
        names = PARAMS + ["age", "income"]
        csv_rows = [("interval", r[0], dict(zip(names, r[1:])), {}) for r in rows]
        r = self.draw_one({"r.dat": rows_file(rows), "r.dat.csv": csv_text(names, csv_rows)},
                          "interval", "r.dat", "o.png")
        header = [l for l in r["out"].splitlines() if l.split()[:1] == ["loglik"]]
        self.assertEqual(header[0].split(), ["loglik"] + names)
        self.assertEqual(r["err"], "")

    def test_the_rows_of_the_mode_asked_for(self):
        # a point estimate, then a plot, in one results file
        point = [-90.0, 0.3, 1.0, -0.2, 0.5]
        csv_rows = [("point", point[0],
                     dict(zip(["rho_x", "gamma", "constant", "x1"], point[1:])), {})]
        for g, lo, up in PLOT:
            csv_rows.append(("plot", lo, {}, {"bound": "lower", "fixed_gamma": repr(g)}))
            csv_rows.append(("plot", up, {}, {"bound": "upper", "fixed_gamma": repr(g)}))
        plain = record(point) + plot_file(PLOT)
        with_csv, without = self.draw([
            ({"r.dat": plain, "r.dat.csv": csv_text(PARAMS + ["x1"], csv_rows)},
             ["plot", "r.dat", "o.png"]),
            ({"r.dat": plain}, ["plot", "r.dat", "o.png"])])
        self.assertEqual(with_csv["rc"], 0, with_csv["err"])
        self.assertTrue(with_csv["out"].startswith(
            "maximum of the lower bound: -100 at gamma = 1\n"), with_csv["out"])
        self.assertIn("note: using the 12 rows of mode plot of the 13 in r.dat", with_csv["err"])
        # without the CSV the same file is of no one mode
        self.assertEqual(without["rc"], 1)
        self.assertIn("mixed lengths (1, 2, 5 values)", without["err"])


# --------------------------------------------------------------------------------------
# The pictures


@needs_matplotlib
class Pictures(Drawn):
    def test_bounds_plot(self):
        f = self.draw_one({"r.dat": plot_file(PLOT)}, "plot", "r.dat", "o.png")["facts"]
        self.assertEqual(f["format"], "png")
        ax = f["axes"][0]
        # the axis: 10 units below the upper bound's maximum -98
        self.assertAlmostEqual(ax["ylim"][0], -108.0)
        self.assertGreater(ax["ylim"][1], -98.0)
        self.assertLess(ax["ylim"][1], -97.0)
        # the identified set shaded from 0.5 to 1.5 and stated in the legend
        self.assertEqual(ax["spans"], [[0.5, 1.5]])
        self.assertIn("identified set of $\\gamma$: [0.5, 1.5]", f["legend"])
        # the lower bound's points under the axis marked on its bottom edge
        clipped = self.line(ax, "lower bound below the axis")
        self.assertIsNotNone(clipped, f["legend"])
        self.assertEqual(clipped["x"], [2.0, 2.5])
        self.assertEqual(clipped["y"], [-108.0, -108.0])
        self.assertFalse(clipped["clip_on"])
        self.assertIn("lower bound below the axis at $\\gamma$ = 2 to 2.5 (down to -900)",
                      f["legend"])
        self.assertIsNone(self.line(ax, "upper bound below"))
        # both curves with every grid point, and the maximum of the lower bound
        self.assertEqual(self.line(ax, "lower bound")["y"], [p[1] for p in PLOT])
        self.assertEqual(self.line(ax, "upper bound")["y"], [p[2] for p in PLOT])
        star = self.line(ax, "maximum of the lower bound")
        self.assertEqual((star["x"], star["y"]), ([1.0], [-100.0]))
        self.assertEqual(ax["xlabel"], "$\\gamma$ (peer effect)")
        self.assertEqual(ax["ylabel"], "log-likelihood")
        # a set that reaches the end of the grid says so
        f = self.draw_one({"r.dat": plot_file(PLOT[:4])}, "plot", "r.dat", "o.png")["facts"]
        self.assertIn("identified set of $\\gamma$: [0.5, 1.5] (to the end of the grid)",
                      f["legend"])

    def test_bounds_plot_of_a_set_in_a_band_and_a_point(self):
        points = [(0, -5, -0.8), (1, -1, -0.5), (2, -6, -3), (3, -7, -0.9), (4, -8, -9)]
        f = self.draw_one({"r.dat": plot_file(points)}, "plot", "r.dat", "o.svg",
                          "--ymin", "-20")["facts"]
        ax = f["axes"][0]
        self.assertEqual(f["format"], "svg")
        self.assertEqual(ax["ylim"][0], -20.0)
        # a band over the first two grid points, a narrow one around the lone third
        self.assertEqual(len(ax["spans"]), 2)
        self.assertEqual(ax["spans"][0], [0.0, 1.0])
        lo, hi = ax["spans"][1]
        self.assertAlmostEqual((lo + hi) / 2, 3.0)
        self.assertGreater(hi - lo, 0.02)
        self.assertLess(hi - lo, 0.2)
        self.assertIn("identified set of $\\gamma$: [0, 1] ∪ {3}", f["legend"])
        self.assertFalse(any("end of the grid" in t for t in f["legend"]))
        self.assertFalse(any("below the axis" in t for t in f["legend"]))

    def test_the_upper_bound_below_the_axis_is_marked_too(self):
        points = [(0, -500, -400), (1, -1, -0.5), (2, -2, -1)]
        facts = self.draw_one({"r.dat": plot_file(points)}, "plot", "r.dat", "o.png")["facts"]
        ax = facts["axes"][0]
        for name in ("lower", "upper"):
            marks = self.line(ax, name + " bound below the axis")
            self.assertIsNotNone(marks, name)
            self.assertEqual((marks["x"], marks["y"]), ([0.0], [ax["ylim"][0]]))

    def test_interval_plot(self):
        f = self.draw_one({"r.dat": rows_file(interval_rows(INTERVAL_LL, INTERVAL_GAMMA))},
                          "interval", "r.dat", "o.pdf")["facts"]
        self.assertEqual(f["format"], "pdf")
        top, bottom = f["axes"]
        self.assertAlmostEqual(top["ylim"][0], -210.0)
        self.assertEqual(len(top["spans"]), 2)
        for got, want in zip(top["spans"][0], [0.3, 0.5]):
            self.assertAlmostEqual(got, want, places=12)
        self.assertAlmostEqual(sum(top["spans"][1]) / 2, 0.7)  # the lone 0.7
        self.assertEqual(bottom["spans"], top["spans"])
        self.assertIn("95% profile-likelihood interval of $\\rho_e$: [0.3, 0.5] ∪ {0.7}",
                      f["legend"])
        ll = self.line(top, "log-likelihood, ")
        self.assertEqual(ll["y"], INTERVAL_LL)
        self.assertAlmostEqual(ll["x"][-1], 0.9)
        threshold = self.line(top, "best $-$ 1.92")
        self.assertAlmostEqual(threshold["y"][0], -200.0 - rules.PROFILE_DROP)
        clipped = self.line(top, "log-likelihood below the axis")
        self.assertEqual(clipped["y"], [-210.0, -210.0])
        self.assertEqual(len(clipped["x"]), 2)
        self.assertFalse(clipped["clip_on"])
        self.assertEqual(self.line(bottom, "$\\gamma$, ")["y"], INTERVAL_GAMMA)
        step1 = self.line(bottom, "$\\rho_e$ = $\\rho_x$ estimated")
        self.assertEqual((step1["x"], step1["y"]), ([0.25], [1.1]))
        self.assertEqual(top["ylabel"], "log-likelihood")
        self.assertEqual(bottom["ylabel"], "$\\gamma$")

    def test_histograms_named_from_the_csv(self):
        f = self.draw_one({"r.dat": rows_file(BOOT),
                           "r.dat.csv": boot_csv(PARAMS + ["age", "in$come"], BOOT)},
                          "bootstrap", "r.dat", "o.png")["facts"]
        titles = [a["title"].split("  ")[0] for a in f["axes"] if a["visible"]]
        self.assertEqual(titles, ["$\\rho_x$", "$\\gamma$", "constant", "age", "in\\$come"])
        self.assertEqual(f["suptitle"], "Bootstrap replications: 3")


# --------------------------------------------------------------------------------------
# The files written, by running the script


@needs_matplotlib
class Files(Scratch):
    def test_each_format(self):
        self.write("r.dat", plot_file(PLOT))
        self.write("i.dat", rows_file(interval_rows(INTERVAL_LL, INTERVAL_GAMMA)))
        self.write("b.dat", rows_file(BOOT))
        signatures = [("plot", "r.dat", "pic.png", b"\x89PNG\r\n\x1a\n"),
                      ("interval", "i.dat", "pic.PDF", b"%PDF-"),
                      ("bootstrap", "b.dat", "pic.svg", b"<?xml"),
                      ("plot", "r.dat", "pic.Svg", b"<?xml")]
        for kind, src, out, sig in signatures:
            with self.subTest(kind=kind, out=out):
                rc, _, err = self.run_script(kind, src, out)
                self.assertEqual(rc, 0, err)
                with open(self.path(out), "rb") as fh:
                    data = fh.read()
                self.assertTrue(data.startswith(sig), data[:16])
                if sig == b"<?xml":
                    self.assertIn(b"<svg", data[:1000])

    def test_the_same_results_give_the_same_file(self):
        self.write("r.dat", plot_file(PLOT))
        for ext in (".pdf", ".svg"):
            with self.subTest(ext=ext):
                data = []
                for k in range(2):
                    rc, _, err = self.run_script("plot", "r.dat", f"o{k}{ext}")
                    self.assertEqual(rc, 0, err)
                    with open(self.path(f"o{k}{ext}"), "rb") as fh:
                        data.append(fh.read())
                self.assertEqual(data[0], data[1])

    def test_output_piped_into_a_reader_that_goes_away(self):
        self.write("b.dat", rows_file(BOOT))
        read_end, write_end = os.pipe()
        os.close(read_end)  # as head does after its lines
        try:
            p = subprocess.run([PYTHON_MPL, SCRIPT, "bootstrap", "b.dat", "h.png"], cwd=self.dir,
                               stdout=write_end, stderr=subprocess.PIPE,
                               universal_newlines=True)
        finally:
            os.close(write_end)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("Traceback", p.stderr)
        self.assertNotIn("BrokenPipe", p.stderr)
        self.assertTrue(os.path.getsize(self.path("h.png")) > 0)

    def test_an_unwritable_output_is_one_line(self):
        self.write("r.dat", plot_file(PLOT))
        os.makedirs(self.path("taken.pdf"))
        for out in (os.path.join("no", "such", "dir.png"), "taken.pdf"):
            with self.subTest(out=out):
                rc, _, err = self.run_script("plot", "r.dat", out)
                self.assertEqual(rc, 1)
                self.assertOneLineMessage(err, out + ": cannot be written")


if __name__ == "__main__":
    unittest.main()
