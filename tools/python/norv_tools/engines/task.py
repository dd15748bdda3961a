"""The task script that runs one replication, made of the shell files in templates/: the
settings of the study, the stale-lock rule, and the task itself."""

import os
import pkgutil
import shlex

from ..errors import Refusal

_PACKAGE = __name__.split(".")[0]


def template(name):
    """A file of templates/, as text (also from inside a zipapp)."""
    return pkgutil.get_data(_PACKAGE, "templates/" + name).decode("utf-8")


def norv_command(norv):
    """The command each replication runs in its directory (shell text; $seed holds the
    replication's seed). Without a checkpoint norv starts afresh, with one it resumes.

    A bootstrap replication's parm.dat has bootstrap T, with which norv would go on to
    further resamples after the first run: --runs 1 makes it one replication."""
    return '{} --seed "$seed" --runs 1'.format(shlex.quote(norv))


def norv_for_script(norv):
    """An explicit path is made absolute: the tasks run in other directories."""
    return os.path.abspath(norv) if os.sep in norv else norv


def script_text(what, value):
    """A value for a line of a script: a line break or another control character in it
    would end a comment or a directive and start a command of its own."""
    text = str(value)
    if any(ord(c) < 32 or ord(c) == 127 for c in text):
        raise Refusal("{} {!r}: a control character (a line break?) cannot go into the "
                      "task's script".format(what, text))
    return text


def task_body(study_dir, norv, slurm, max_requeues=10):
    """The lines of the task after a script's own header."""
    script_text("the study's directory", os.path.abspath(study_dir))
    script_text("--norv", norv)
    settings = ["study={}".format(shlex.quote(os.path.abspath(study_dir))),
                "slurm={}".format("1" if slurm else ""),
                "max_requeues={}".format(max_requeues),
                # Run in the background, where exec makes $! the pid of norv itself.
                "run_norv() {{ exec {}; }}".format(norv_command(norv))]
    return "\n".join(settings) + "\n" + template("stale_lock.sh") + template("task.sh")


def write_executable(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.chmod(tmp, 0o755)
    os.replace(tmp, path)
