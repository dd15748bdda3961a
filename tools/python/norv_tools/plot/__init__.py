"""norv-plot: pictures of norv's results files.

  shapes    what a results file holds (the mode of its records, the CSV beside it), runs
  rules     the identified set, the profile interval, the axis range, and their texts
  figures   matplotlib: the figure's pieces, the output's format, saving
  commands  plot, interval and bootstrap: what each prints and draws
  cli       the command line
"""

import os
import sys

from ..errors import say_error


def prog():
    """The name the tool was run by (norv-plot installed, plot_results.py in the source
    tree), for its messages."""
    return os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "norv-plot"


def warn(message):
    say_error(prog(), message)


def say(text):
    """A line of the results on standard output. When the reader has gone away (output
    piped into head), the rest is dropped and the picture is still drawn."""
    try:
        print(text, flush=True)
    except BrokenPipeError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())


def plural(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")
