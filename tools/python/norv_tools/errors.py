"""How the tools fail: a refusal (status 1) or a usage error (status 2) says why in one
line; every other failure (a file that cannot be written, Ctrl-C, a closed pipe, a fault of
the tool itself) also ends in one line and a status, never in a traceback."""

import os
import sys

from . import VERSION

EXIT_OK, EXIT_ERROR, EXIT_USAGE, EXIT_INCOMPLETE = 0, 1, 2, 3
EXIT_INTERRUPTED = 130  # 128 + SIGINT, as a shell reports a command ended by Ctrl-C
EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE: the reader of standard output went away

# Set (to anything) to see the traceback of a fault of the tool itself.
TRACEBACK_VARIABLE = "NORV_TRACEBACK"


class Refusal(Exception):
    """A condition under which the command does nothing more and says why (exit status 1)."""

    status = EXIT_ERROR


class Interrupted(Refusal):
    """Ctrl-C, once the command has stopped what it ran; the message says how to go on."""

    status = EXIT_INTERRUPTED


class UsageError(Exception):
    """The command line asks for something the tool does not do (exit status 2)."""


def version_text(prog):
    return "{} (NORV {})".format(prog, VERSION)


def os_error_text(e):
    """'out.csv: Permission denied' for an OSError with a file name, else its text."""
    what = e.strerror or str(e)
    if e.filename is not None:
        return "{}: {}".format(e.filename, what)
    return what


def say_error(prog, text):
    try:
        print("{}: {}".format(prog, text), file=sys.stderr, flush=True)
    except OSError:
        pass  # standard error itself is gone: the status is all that is left


def run_main(prog, body):
    """Runs body() and returns its exit status; a failure of any kind becomes one line on
    standard error and a status."""
    try:
        status = body()
        sys.stdout.flush()  # a closed pipe shows here, not at the interpreter's exit
        return status
    except UsageError as e:
        say_error(prog, "error: {}".format(e))
        return EXIT_USAGE
    except Refusal as e:
        say_error(prog, str(e))
        return e.status
    except KeyboardInterrupt:
        say_error(prog, "interrupted")
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # Standard output's reader has gone (output piped into head): nothing more to say,
        # and nothing to flush at exit either.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    except OSError as e:
        say_error(prog, os_error_text(e))
        return EXIT_ERROR
    except UnicodeError as e:
        say_error(prog, "text that is not UTF-8: {}".format(e))
        return EXIT_ERROR
    except Exception as e:  # a fault of the tool itself
        if os.environ.get(TRACEBACK_VARIABLE):
            raise
        say_error(prog, "internal error: {}: {} (set {}=1 to see where)".format(
            type(e).__name__, e, TRACEBACK_VARIABLE))
        return EXIT_ERROR
