"""parm.dat as norv reads it, as lines, so that a changed value keeps every other byte."""

import os
import re

from .errors import Refusal

# Record numbers of the values in parm.dat as norv reads it: a label record before every
# value, two before the bootstrap file's name; blank lines are skipped while a record is
# sought, so a record is a non-blank line.
PARM_RECORDS = {
    "maxgroupsize": 3, "nvar": 5, "nobs": 7, "numagg": 9, "nsim": 11, "nrestarts": 13,
    "simulator_type": 15, "equilibrium_type": 17, "correct_underreporting": 19,
    "bootstrap": 21, "load_draws": 23, "rho_type": 25, "fixed_rho": 27, "fix_gamma": 29,
    "fixed_gamma": 31, "datafile": 33, "logfile": 35, "resultfile": 37, "ufile": 39,
    "bootfile": 42, "fixedeffects": 44,
}
PARM_MIN_RECORDS = 42  # the fixedeffects records may be missing


class ParmFile:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.lines = f.read().decode("latin-1").splitlines(True)
        self.records = [i for i, line in enumerate(self.lines) if line.strip()]
        if len(self.records) < PARM_MIN_RECORDS:
            raise Refusal("{}: {} records; norv needs at least {}".format(
                path, len(self.records), PARM_MIN_RECORDS))

    def _line(self, name):
        number = PARM_RECORDS[name]
        if number > len(self.records):
            return None
        return self.records[number - 1]

    def text(self, name):
        """The record's first value as norv reads it: a quoted string, or a word ending at
        a blank, comma or slash."""
        i = self._line(name)
        if i is None:
            return ""
        s = self.lines[i].strip()
        if s[:1] in ("'", '"'):
            end = s.find(s[0], 1)
            return s[1:end] if end > 0 else s[1:]
        return re.split(r"[\s,/]", s, 1)[0]

    def name(self, name):
        """A file name, whole, as norv uses it."""
        return self.text(name)

    def logical(self, name):
        t = self.text(name).upper().lstrip(".")
        return t.startswith("T")

    def integer(self, name):
        try:
            return int(self.text(name))
        except ValueError:
            raise Refusal("{}: record {} ({}) is not a whole number: {!r}".format(
                self.path, PARM_RECORDS[name], name, self.text(name)))

    def letter(self, name):
        return self.text(name)[:1].upper()

    def set(self, name, value):
        i = self._line(name)
        line = self.lines[i]
        body = line.rstrip("\r\n")
        self.lines[i] = value + line[len(body):]

    def write(self, path):
        with open(path, "wb") as f:
            f.write("".join(self.lines).encode("latin-1"))

    def input_files(self, directory):
        """The files of a run's input in directory besides parm.dat: the data, parmsa.dat
        when there, and the draws when they are loaded."""
        needed = [self.name("datafile")]
        if os.path.isfile(os.path.join(directory, "parmsa.dat")):
            needed.append("parmsa.dat")
        if self.logical("load_draws"):
            needed.append(self.name("ufile"))
        return needed


def parameter_names(parm):
    """Names of the estimated parameter vector of a point estimate, in the results row's
    order: rho_x, [rho_e], [gamma], constant, x1..xK."""
    names = ["rho_x"]
    if parm.letter("rho_type") == "E":
        names.append("rho_e")
    if not parm.logical("fix_gamma"):
        names.append("gamma")
    names.append("constant")
    names.extend("x{}".format(k) for k in range(1, parm.integer("nvar") + 1))
    return names
