"""The start-up budget: bench/startup.py with --check, run as a test, within
a time limit; what the program leaves running is found, killed, and fails
the test, as in the other tests.

    check_startup.py PROGRAM [OPTION...]

The options are bench/startup.py's.
"""

import hold_stops  # noqa: F401 (first)

import os
import sys

from harness import SKIPPED
import supervise
from supervise import bounded

BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                     "bench", "startup.py")


def main():
    # Each of the bench's runs has a limit of its own; this one is for all.
    # Its files go in this script's folder, which goes however it ends.
    out, err, status = bounded([sys.executable, "-B", BENCH, "--check"] + sys.argv[1:],
                               timeout=600, grace=10,
                               env=dict(os.environ, TMPDIR=supervise.begin()))
    sys.stdout.write(out.decode(errors="replace"))
    sys.stdout.write(err.decode(errors="replace"))
    if status in (0, 1, SKIPPED):
        return status
    print("the bench ended so: %s" % status)
    return 1


if __name__ == "__main__":
    sys.exit(main())
