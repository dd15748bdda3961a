#!/usr/bin/env python3
"""norv-plot, run from the source tree: the norv_tools package in tools/python. The build
makes the one-file form (build/release/norv-plot), which the install puts on PATH."""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "python"))
from norv_tools.plot.cli import main  # noqa: E402

sys.exit(main())
