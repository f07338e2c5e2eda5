"""The manual page is clean to both manual readers, tells every message that
the README's table lists, and tells the exit statuses in its EXIT STATUS.

    check_manual.py MANUAL README --mandoc PATH --man PATH
"""

import hold_stops  # noqa: F401 (first)

import argparse
import os
import re
import sys

from harness import Report, differences, tool
from supervise import bounded


def section(page, heading):
    """The text of a section of the page as man shows it, up to the next
    heading."""
    found = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(heading), page,
                      re.MULTILINE | re.DOTALL)
    return found.group(1) if found else ""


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

    out, err, status = bounded([mandoc, "-T", "lint", "-W", "warning", manual],
                               timeout=120)
    # The page is dated by its release, which a clock that is behind, or a
    # release prepared ahead, has not reached: mandoc says so, and only that
    # is no fault of the page.
    warned = [line for line in (out + err).decode(errors="replace").splitlines()
              if "date in the future" not in line]
    report.check("mandoc finds nothing to warn of",
                 warned + ([] if status == 0 or not warned
                           else ["mandoc exited %s" % status]))

    environment = dict(os.environ, MANWIDTH="80", MAN_DISABLE_SECCOMP="1")
    out, err, status = bounded([man, "--warnings", "--nh", "--nj", "-l", manual],
                               timeout=120, env=environment)
    page = out.decode(errors="replace")
    report.check("man shows it without a warning",
                 err.decode(errors="replace").splitlines()
                 + ([] if status == 0 else ["man exited %s" % status]))

    text = " ".join(page.split())
    with open(readme, encoding="utf-8") as file:
        messages = re.findall(r"^\| `(hiba: [^`]*)`", file.read(), re.MULTILINE)
    report.check("the README lists messages", [] if messages else ["none found"])
    report.check("the manual tells every message",
                 ["not in the manual: %s" % message for message in messages
                  if message not in text])
    statuses = section(page, "EXIT STATUS")
    # A tag stands at the section's indent, which groff 1.24 made 5 from 7.
    tagged = re.findall(r"^ +(\d+) {2,}\S", statuses, re.MULTILINE)
    told = " ".join(statuses.split())
    report.check("the manual's EXIT STATUS tells 0 and 1, and the signals that end "
                 "a run", differences("statuses", tagged, ["0", "1"])
                 + ["not in EXIT STATUS: %s" % word
                    for word in ["SIGHUP", "SIGPIPE", "SIGXFSZ", "(129, 141, 153)",
                                 "status 1"] if word not in told])
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
