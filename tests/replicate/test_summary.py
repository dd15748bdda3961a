"""summary's figures against hand computations on small tables."""

import math
import os
import subprocess
import sys
import unittest

import studies
from support import TOOL, TempDirTest, read_csv, run_tool
from norv_tools import stats

Z95 = 1.959963984540054  # the standard normal's 97.5% point


class InverseNormalTest(unittest.TestCase):
    def test_known_quantiles(self):
        # Values from published tables of the normal distribution.
        for p, z in ((0.975, Z95), (0.5, 0.0), (0.95, 1.6448536269514722),
                     (0.995, 2.5758293035489004), (0.9, 1.2815515655446004),
                     (1e-10, -6.361340902404056)):
            with self.subTest(p=p):
                self.assertAlmostEqual(stats.inverse_normal(p), z, delta=1e-14 * max(1.0, abs(z)))


class ArithmeticTest(unittest.TestCase):
    """The figures are IEEE operations in a fixed order, the same on every interpreter."""

    def test_sums_run_left_to_right(self):
        # Python 3.12's sum() compensates and would give 1/3 here.
        self.assertEqual(stats.mean([1e16, 1.0, -1e16]), 0.0)

    def test_squares_are_products(self):
        # x ** 2 (the C library's pow) is one unit in the last place off x * x here.
        x = 0.8293034291847093
        self.assertEqual(stats.sample_sd([x, -x]), math.sqrt(x * x + x * x))


class QuantileTest(unittest.TestCase):
    # Nine sorted values; the p-point is the (n+1)p-th order statistic, interpolated, and held
    # at the extremes outside 1..n.
    VALUES = [1.2, 0.8, 1.0, 0.9, 1.1, 0.95, 1.05, 0.85, 1.15]  # sorted: .8 .85 .9 .95 1 1.05 1.1 1.15 1.2

    def test_order_statistics(self):
        for p, expected in ((0.025, 0.8), (0.1, 0.8), (0.2, 0.85), (0.25, 0.875), (0.5, 1.0),
                            (0.75, 1.125), (0.8, 1.15), (0.9, 1.2), (0.975, 1.2)):
            with self.subTest(p=p):
                self.assertAlmostEqual(stats.quantile(self.VALUES, p), expected, places=12)

    def test_999_replications_take_the_25th_and_975th(self):
        values = [float(i) for i in range(999, 0, -1)]
        self.assertEqual(stats.quantile(values, 0.025), 25.0)
        self.assertEqual(stats.quantile(values, 0.975), 975.0)


def bootstrap_study(root, gammas):
    """rep-0000 estimates gamma 1.0 and constant -0.3; replication i gamma gammas[i - 1]
    (and one more, not a number) and constant -0.3 + 0.01 i."""
    s = studies.Study(root, "bootstrap", len(gammas) + 1)
    s.finish(0, [studies.row(s.seeds[0], 1.0, constant=-0.3)])
    for i, g in enumerate(gammas + [float("nan")], 1):
        s.finish(i, [studies.row(s.seeds[i], g, constant=-0.3 + 0.01 * i)])
    return s


class BootstrapSummaryTest(TempDirTest):
    """rep-0000 estimates gamma = 1.0; nine replications, one of them not a number."""

    REPS = [0.8, 0.9, 1.0, 1.1, 1.2, 0.95, 1.05, 0.85, 1.15]
    SD = math.sqrt(0.15 / 8)  # squared deviations from the mean 1.0 add up to 0.15

    def make(self):
        return bootstrap_study(self.path("boot"), self.REPS)

    def summary(self, *args):
        s = self.make()
        out = run_tool("summary", s.root, "--no-plots", *args, check=0)
        table = read_csv(os.path.join(s.root, "summary.csv"))
        rows = {r[1]: dict(zip(table[0], r)) for r in table[1:]}
        return out, rows

    def test_standard_error_and_intervals(self):
        out, rows = self.summary()
        g = rows["gamma"]
        self.assertAlmostEqual(float(g["estimate"]), 1.0, places=15)
        self.assertAlmostEqual(float(g["se"]), self.SD, places=14)
        self.assertAlmostEqual(float(g["normal_lo"]), 1.0 - Z95 * self.SD, places=14)
        self.assertAlmostEqual(float(g["normal_hi"]), 1.0 + Z95 * self.SD, places=14)
        # (B + 1) * 0.025 = 0.25 and (B + 1) * 0.975 = 9.75 lie outside 1..9: the extremes.
        self.assertAlmostEqual(float(g["pct_lo"]), 0.8, places=14)
        self.assertAlmostEqual(float(g["pct_hi"]), 1.2, places=14)
        self.assertEqual(g["n"], "9")  # the NaN replication is not used
        self.assertIn("gamma", out.stdout)
        self.assertIn("not finite", out.stderr)

    def test_level_sets_both_intervals(self):
        _, rows = self.summary("--level", "0.5")
        g = rows["gamma"]
        z50 = 0.6744897501960817
        self.assertAlmostEqual(float(g["normal_lo"]), 1.0 - z50 * self.SD, places=14)
        self.assertAlmostEqual(float(g["pct_lo"]), 0.875, places=14)  # 2.5th order statistic
        self.assertAlmostEqual(float(g["pct_hi"]), 1.125, places=14)

    def test_original_estimate_is_rep_0000_not_the_replicates_mean(self):
        _, rows = self.summary()
        c = rows["constant"]
        self.assertAlmostEqual(float(c["estimate"]), -0.3, places=15)
        consts = [-0.3 + 0.01 * i for i in range(1, 11)]
        m = sum(consts) / 10
        sd = math.sqrt(sum((x - m) ** 2 for x in consts) / 9)
        self.assertAlmostEqual(float(c["se"]), sd, places=14)
        self.assertEqual(c["n"], "10")

    def test_a_newer_norvs_table_gives_the_same_table(self):
        # Its bootstrap replications' rows have mode bootstrap, rep-0000's mode point; the
        # columns it adds change nothing.
        old = self.make()
        run_tool("summary", old.root, "--no-plots", check=0)
        s = studies.Study(self.path("newer"), "bootstrap", len(self.REPS) + 1)
        s.finish(0, [studies.newer(studies.row(s.seeds[0], 1.0, constant=-0.3))],
                 header=studies.NEWER_HEADER)
        for i, g in enumerate(self.REPS + [float("nan")], 1):
            s.finish(i, [studies.newer(studies.row(s.seeds[i], g, constant=-0.3 + 0.01 * i),
                                       mode="bootstrap")], header=studies.NEWER_HEADER)
        run_tool("summary", s.root, "--no-plots", check=0)
        self.assertEqual(read_csv(os.path.join(s.root, "summary.csv")),
                         read_csv(os.path.join(old.root, "summary.csv")))
        run_tool("collect", s.root, check=0)
        collected = read_csv(os.path.join(s.root, "collected.csv"))
        self.assertEqual(collected[0][4:], studies.NEWER_HEADER)
        self.assertEqual(len(collected), 1 + 11)

    def test_unfinished_replications_are_counted_out_and_reported(self):
        s = self.make()
        os.remove(os.path.join(s.dir(3), "rep.exit"))
        os.remove(os.path.join(s.dir(3), "results.dat.csv"))
        out = run_tool("summary", s.root, "--no-plots", check=3)
        table = read_csv(os.path.join(s.root, "summary.csv"))
        rows = {r[1]: dict(zip(table[0], r)) for r in table[1:]}
        self.assertEqual(rows["gamma"]["n"], "8")
        self.assertIn("rep-0003", out.stderr)


class MonteCarloSummaryTest(TempDirTest):
    """Truth gamma = 1.0; five replications with hand-computed figures."""

    ESTIMATES = [1.2, 1.0, 1.5, 0.8, 1.0]
    SES = [0.2, 0.2, 0.2, 0.1, 0.3]
    ROBUST = [0.3, 0.3, 0.3, "", 0.3]

    def test_figures(self):
        s = studies.Study(self.path("mc"), "montecarlo", 5, truth={"gamma": 1.0, "constant": 0.5})
        for i, (g, se, rse) in enumerate(zip(self.ESTIMATES, self.SES, self.ROBUST), 1):
            s.finish(i, [studies.row(s.seeds[i], g, constant=0.5, gamma_se=se, gamma_se_robust=rse)])
        run_tool("summary", s.root, "--no-plots", check=0)
        table = read_csv(os.path.join(s.root, "summary.csv"))
        g = dict(zip(table[0], [r for r in table[1:] if r[1] == "gamma"][0]))
        sd = math.sqrt(0.28 / 4)       # deviations from the mean 1.1: .1 -.1 .4 -.3 -.1
        expected = {
            "truth": 1.0, "mean": 1.1, "bias": 0.1, "sd": sd,
            "rmse": math.sqrt(0.33 / 5),  # errors about the truth: .2 0 .5 -.2 0
            "bias_t": 0.1 / (sd / math.sqrt(5)),
            "mean_se": 0.2, "se_ratio": 0.2 / sd,
            # 1.5 +- 0.392 and 0.8 +- 0.196 miss the truth: 3 of 5 cover it.
            "coverage": 0.6, "coverage_se": math.sqrt(0.6 * 0.4 / 5),
            "mean_se_robust": 0.3, "coverage_robust": 1.0, "coverage_se_robust": 0.0,
        }
        for k, v in expected.items():
            with self.subTest(k=k):
                self.assertAlmostEqual(float(g[k]), v, places=13)
        self.assertEqual(g["n"], "5")
        self.assertEqual(g["coverage_n"], "5")
        self.assertEqual(g["coverage_n_robust"], "4")  # one replication has no robust se

    def test_a_table_per_estimate_of_a_run(self):
        # Two estimates per run (steps 1 and 2, as in a bounds search) are summarised apart.
        s = studies.Study(self.path("mc"), "montecarlo", 3, truth={"gamma": 1.0})
        for i in (1, 2, 3):
            s.finish(i, [studies.row(s.seeds[i], 1.0 + i, step="1"),
                         studies.row(s.seeds[i], 10.0 * i, step="2")])
        run_tool("summary", s.root, "--no-plots", check=0)
        table = read_csv(os.path.join(s.root, "summary.csv"))
        means = {r[0]: float(r[table[0].index("mean")]) for r in table[1:] if r[1] == "gamma"}
        self.assertEqual(means, {"mode=point step=1": 3.0, "mode=point step=2": 20.0})

    def test_coverage_uses_the_normal_quantile_not_1_96(self):
        # With z = 1.959963984540054 the interval of 1.19599 reaches below 1.0 and that of
        # 1.196 ends at 1.0000036; z = 1.96 or 2 would count both as covering.
        st = stats.montecarlo_stats([1.19599, 1.196], [0.1, 0.1], [None, None], 1.0, 0.95)
        self.assertEqual(st["coverage"], 0.5)

    def test_estimates_not_finite_are_left_out(self):
        st = stats.montecarlo_stats([1.0, float("inf"), 2.0], [0.1, 0.1, 0.1], [None] * 3, 1.0, 0.95)
        self.assertEqual(st["n"], 2)
        self.assertAlmostEqual(st["mean"], 1.5)
        self.assertAlmostEqual(st["rmse"], math.sqrt(0.5))


def python_with_matplotlib():
    for py in (sys.executable, "/usr/bin/python3"):
        if os.access(py, os.X_OK) and subprocess.run([py, "-c", "import matplotlib"],
                                                     stderr=subprocess.DEVNULL).returncode == 0:
            return py
    return None


class HistogramTest(TempDirTest):
    def test_png_with_matplotlib(self):
        py = python_with_matplotlib()
        if py is None:
            self.skipTest("no python3 with matplotlib")
        s = bootstrap_study(self.path("boot"), BootstrapSummaryTest.REPS)
        out = subprocess.run([py, TOOL, "summary", s.root], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        png = os.path.join(s.root, "histograms.png")
        self.assertIn("histograms in " + png, out.stderr)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_without_matplotlib_says_so(self):
        s = bootstrap_study(self.path("boot"), BootstrapSummaryTest.REPS)
        blocker = self.path("block")
        os.makedirs(os.path.join(blocker, "matplotlib"))
        with open(os.path.join(blocker, "matplotlib", "__init__.py"), "w") as f:
            f.write("raise ImportError('not here')\n")
        env = dict(os.environ, PYTHONPATH=blocker)
        out = run_tool("summary", s.root, env=env, check=0)
        self.assertIn("no histograms: matplotlib is not installed", out.stderr)
        self.assertFalse(os.path.exists(os.path.join(s.root, "histograms.png")))


if __name__ == "__main__":
    unittest.main()
