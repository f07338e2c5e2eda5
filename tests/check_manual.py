"""The manual page is clean to both manual readers, and tells every message
that the README's table lists.

    check_manual.py MANUAL README --mandoc PATH --man PATH
"""

import argparse
import os
import re
import subprocess
import sys

from harness import Report, tool


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("manual")
    parser.add_argument("readme")
    parser.add_argument("--mandoc", default="mandoc")
    parser.add_argument("--man", default="man")
    args = parser.parse_args()
    manual, readme = args.manual, args.readme
    mandoc = tool(args.mandoc, "mandoc")
    man = tool(args.man, "man (man-db)")
    report = Report()

    lint = subprocess.run([mandoc, "-T", "lint", "-W", "warning", manual],
                          capture_output=True, text=True)
    report.check("mandoc finds nothing to warn of",
                 [line for line in (lint.stdout + lint.stderr).splitlines()]
                 + ([] if lint.returncode == 0 else ["mandoc exited %d" % lint.returncode]))

    environment = dict(os.environ, MANWIDTH="80", MAN_DISABLE_SECCOMP="1")
    shown = subprocess.run([man, "--warnings", "-l", manual], capture_output=True,
                           text=True, env=environment)
    report.check("man shows it without a warning",
                 shown.stderr.splitlines()
                 + ([] if shown.returncode == 0 else ["man exited %d" % shown.returncode]))

    text = " ".join(shown.stdout.split())
    with open(readme, encoding="utf-8") as file:
        messages = re.findall(r"^\| `(hiba: [^`]*)`", file.read(), re.MULTILINE)
    report.check("the README lists messages", [] if messages else ["none found"])
    report.check("the manual tells every message",
                 ["not in the manual: %s" % message for message in messages
                  if message not in text])
    report.check("the manual tells both exit statuses",
                 [] if re.search(r"EXIT STATUS 0 .* 1 ", text) else ["0 and 1 not found"])
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
