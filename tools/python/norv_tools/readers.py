"""Reading the files norv and the tools write: numbers as norv writes them, the free-format
records of the results file, CSV tables, and the tools' own 'key value' files."""

import csv
import io
import math
import re

from .errors import Refusal

# A free-format record longer than 1024 characters goes on over the next line; the line it
# breaks is then at least this long (an item takes at most 25 characters).
WRAPPED_LINE = 1024 - 25 + 1

_SEPARATORS = re.compile(r"[\s,]+")


def number(text):
    """The value of a number as norv or its tables write it (Fortran's D exponent too), or
    None for an empty field or anything else that is not a number."""
    try:
        return float(text.replace("D", "E").replace("d", "e"))
    except (AttributeError, TypeError, ValueError):
        return None


def finite(x):
    return x is not None and math.isfinite(x)


def decode_utf8(data, path):
    """The bytes of a file as text; a byte that is not UTF-8 is refused, naming the line."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise Refusal("{}: line {}: byte 0x{:02x} is not UTF-8 text: the file is damaged or "
                      "was not written by this tool".format(path, line, data[e.start]))


def read_utf8(path):
    with open(path, "rb") as f:
        return decode_utf8(f.read(), path)


def csv_rows(text, path):
    """The rows of a CSV text, blank lines left out."""
    try:
        return [r for r in csv.reader(io.StringIO(text, newline="")) if r]
    except csv.Error as e:
        raise Refusal("{}: not a CSV table: {}".format(path, e))


def read_fields(path):
    """'key value' lines -> dict (first occurrence wins); {} when the file is absent."""
    fields = {}
    try:
        with open(path, errors="replace") as f:
            for line in f:
                key, _, value = line.rstrip("\r\n").partition(" ")
                if key and key not in fields:
                    fields[key] = value.strip()
    except OSError:
        pass
    return fields


class Record:
    """One record of a free-format file: its values and where it starts."""

    def __init__(self, line, tokens, values, length):
        self.line = line  # line number of its first line
        self.tokens = tokens
        self.values = values
        self.length = length  # characters of its last line

    def __len__(self):
        return len(self.values)


def read_records(path):
    """One Record per non-blank line (norv writes one record per line)."""
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        raise Refusal("{}: no such file".format(path))
    except IsADirectoryError:
        raise Refusal("{}: is a directory, not a results file".format(path))
    except OSError as e:
        raise Refusal("{}: cannot be read: {}".format(path, e.strerror or e))
    records = []
    for lineno, line in enumerate(text.splitlines(), 1):
        stripped = line.rstrip("\r\n")
        tokens = [t for t in _SEPARATORS.split(stripped.strip()) if t]
        if not tokens:
            continue
        values = [number(t) for t in tokens]
        if None in values:
            shown = stripped.strip()
            if len(shown) > 60:
                shown = shown[:57] + "..."
            raise Refusal("{}:{}: not a record of numbers: {!r}".format(path, lineno, shown))
        records.append(Record(lineno, tokens, values, len(stripped)))
    if not records:
        raise Refusal("{}: empty file, no records".format(path))
    return records


def join_wrapped(records):
    """The records with each line that the writer broke at 1024 characters joined to the
    line that continues it."""
    out = []
    pending = None
    for r in records:
        if pending is not None:
            pending = Record(pending.line, pending.tokens + r.tokens, pending.values + r.values,
                             r.length)
        else:
            pending = r
        if pending.length < WRAPPED_LINE:
            out.append(pending)
            pending = None
    if pending is not None:
        out.append(pending)
    return out


def uniform_rows(records):
    """The rows of a file whose rows are all alike (point estimates, bootstrap, interval),
    with records broken over several lines joined again; None when no reading makes the
    rows all of one length."""
    if len({len(r) for r in records}) == 1:
        return records
    if any(r.length >= WRAPPED_LINE for r in records):
        joined = join_wrapped(records)
        if len({len(r) for r in joined}) == 1:
            return joined
    return None
