#!/usr/bin/env python3
"""Packs the norv_tools package beside this file into one executable file per tool:

    python3 tools/python/make_zipapp.py DIR      # writes DIR/norv-replicate, DIR/norv-plot

Each is a zipapp (a zip archive after a "#!/usr/bin/env python3" line, which Python runs
as a program): the whole package and its shell templates, and a __main__ that starts the
tool. Copied alone to another machine (a cluster's login node), it runs with that
machine's python3. The same sources give the same bytes (entries sorted, times fixed).
"""

import os
import stat
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "norv_tools"
# A fixed time for every entry, so that the archive depends on the sources only.
ENTRY_TIME = (1980, 1, 1, 0, 0, 0)

TOOLS = {"norv-replicate": "norv_tools.replicate", "norv-plot": "norv_tools.plot.cli"}

MAIN = '''# {tool}: the norv_tools package in one file (made by tools/python/make_zipapp.py).
import sys
if sys.version_info < (3, 6):
    sys.exit("{tool}: needs Python 3.6 or later; this is " + sys.version.split()[0])
from {module} import main
sys.exit(main())
'''


def package_files():
    """(archive name, path) of every file of the package, sorted."""
    found = []
    root = os.path.join(HERE, PACKAGE)
    for directory, subdirs, names in os.walk(root):
        subdirs[:] = sorted(d for d in subdirs if d != "__pycache__")
        for name in names:
            if name.endswith((".pyc", ".pyo")) or name.startswith("."):
                continue
            path = os.path.join(directory, name)
            found.append((os.path.relpath(path, HERE).replace(os.sep, "/"), path))
    return sorted(found)


def entry(name):
    info = zipfile.ZipInfo(name, ENTRY_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    return info


def write_zipapp(path, tool, module):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"#!/usr/bin/env python3\n")
        with zipfile.ZipFile(f, "w") as z:
            z.writestr(entry("__main__.py"), MAIN.format(tool=tool, module=module))
            for name, source in package_files():
                with open(source, "rb") as s:
                    z.writestr(entry(name), s.read())
    os.chmod(tmp, 0o755)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 1:
        print("usage: make_zipapp.py DIR", file=sys.stderr)
        return 2
    os.makedirs(argv[0], exist_ok=True)
    for tool, module in sorted(TOOLS.items()):
        write_zipapp(os.path.join(argv[0], tool), tool, module)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
