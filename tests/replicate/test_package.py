"""The package as it is shipped: norv-replicate and norv-plot each one executable file (the
build's zipapps), which run alone, copied to a directory of their own, with the shell
templates read from inside; the same sources give the same file; the versions agree."""

import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

from support import SOURCE, TempDirTest, binary, make_case
from norv_tools import VERSION

MAKE_ZIPAPP = os.path.join(SOURCE, "tools", "python", "make_zipapp.py")


def built(env_name, name):
    path = os.environ.get(env_name) or os.path.join(SOURCE, "build", "release", name)
    if not os.path.isfile(path):
        raise unittest.SkipTest("{} not built (set {})".format(name, env_name))
    return path


def oldest_python():
    """The oldest Python 3 on PATH from 3.6 on other than this one, or None."""
    for minor in range(6, sys.version_info[1]):
        found = shutil.which("python3.{}".format(minor))
        if found and subprocess.run([found, "-c", ""], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0:
            return found
    return None


class OneFileTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.alone = self.path("bin")
        os.makedirs(self.alone)
        self.tools = {}
        for env_name, name in (("NORV_REPLICATE", "norv-replicate"), ("NORV_PLOT", "norv-plot")):
            self.tools[name] = shutil.copy(built(env_name, name), self.alone)

    def run_alone(self, name, *args, python=None, cwd=None):
        cmd = ([python] if python else []) + [self.tools[name]] + [str(a) for a in args]
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, cwd=cwd or self.tmp,
                              env=dict(os.environ, PYTHONPATH=""))

    def test_versions(self):
        interpreters = [None, sys.executable] + ([oldest_python()] if oldest_python() else [])
        for python in interpreters:
            for name in self.tools:
                with self.subTest(tool=name, python=python or "#!"):
                    out = self.run_alone(name, "--version", python=python)
                    self.assertEqual((out.returncode, out.stdout), (0, "{} (NORV {})\n".format(name, VERSION)),
                                     out.stderr)

    def test_the_version_is_the_builds(self):
        if os.environ.get("NORV_VERSION"):
            self.assertEqual(VERSION, os.environ["NORV_VERSION"])
        norv = subprocess.run([binary("NORV_BINARY", "norv"), "--version"], stdout=subprocess.PIPE,
                              universal_newlines=True)
        self.assertEqual(norv.stdout, "NORV {}\n".format(VERSION))

    def test_a_study_made_and_scripted_by_the_one_file_tool(self):
        case = make_case(self.path("case"), nobs=60)
        study = self.path("study")
        for args in (("prepare", study, "--reps", 2, "--seed", 1, "--from-dir", case),
                     ("slurm", study, "--time", "1:00:00"),
                     ("parallel", study, "--dry-run")):
            out = self.run_alone("norv-replicate", *args, python=oldest_python())
            self.assertEqual(out.returncode, 0, out.stderr)
        for script in ("replicate.sbatch", "replicate-task.sh"):
            with open(os.path.join(study, script)) as f:
                text = f.read()
            self.assertIn("# --- stale lock: begin", text)  # the templates inside the file
            self.assertIn("requeue_this_task", text)
            subprocess.run(["bash", "-n", os.path.join(study, script)], check=True)
        status = self.run_alone("norv-replicate", "status", study)
        self.assertEqual(status.returncode, 1)
        self.assertIn("3 replications: 0 done, 0 running, 0 failed, 3 not started", status.stdout)

    def test_norv_plot_names_itself(self):
        out = self.run_alone("norv-plot", "plot", "none.dat", "o.png")
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stderr, "norv-plot: none.dat: no such file\n")

    def test_the_archive_is_the_package_and_the_same_for_the_same_sources(self):
        made = [self.path("a"), self.path("b")]
        for d in made:
            subprocess.run([sys.executable, MAKE_ZIPAPP, d], check=True)
        for name in self.tools:
            with open(os.path.join(made[0], name), "rb") as a, open(os.path.join(made[1], name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
            with zipfile.ZipFile(os.path.join(made[0], name)) as z:
                names = z.namelist()
            self.assertIn("__main__.py", names)
            self.assertIn("norv_tools/templates/task.sh", names)
            self.assertFalse([n for n in names if "__pycache__" in n or n.endswith(".pyc")])
            package = sorted(os.path.relpath(os.path.join(d, f), os.path.join(SOURCE, "tools", "python"))
                             for d, _, fs in os.walk(os.path.join(SOURCE, "tools", "python", "norv_tools"))
                             if "__pycache__" not in d for f in fs if re.search(r"\.(py|sh)$", f))
            self.assertEqual(sorted(n for n in names if n != "__main__.py"), package)


if __name__ == "__main__":
    unittest.main()
