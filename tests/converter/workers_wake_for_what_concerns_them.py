"""More workers are never much busier than one: --stats of many small files at -j 32 switches
context a few times a file, as -j 1 does, rather than waking every worker for every file (some
60 switches a file when each hand-over woke them all). Counted by the system for the child
(getrusage), not timed.

    workers_wake_for_what_concerns_them.py RAW2BMP_CONVERT
"""

import resource
import subprocess
import sys
import tempfile
from pathlib import Path

FILES = 2000


def switches(command, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw)


def main():
    convert = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        names = []
        for i in range(FILES):
            name = f"f{i}.orf"
            (work / name).write_bytes(b"x")
            names.append(name)
        many = switches([convert, "--stats", "-j", "32", *names], work)
        print(f"{FILES} files at -j 32: {many} context switches")
        if many > 10 * FILES:
            print(f"FAIL: more than {10 * FILES}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
