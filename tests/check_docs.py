"""The texts for users and developers name no version of their own, so that
a new version cannot leave them stale: no archive or folder named for a
version (magassag-1.2.0), and not the project's version anywhere. They say
VERSION, or take it from the build, as NEWS's headings and CMakeLists.txt
give it.

    check_docs.py --version V FILE...
"""

import argparse
import re
import sys

from harness import Report


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    report = Report()
    for path in args.files:
        with open(path, encoding="utf-8") as file:
            lines = file.read().splitlines()
        named = re.compile(r"magassag-\d+\.\d+|(?<![\w.])%s(?![\w.])"
                           % re.escape(args.version))
        report.check("%s names no version of its own" % path,
                     ["line %d: %s" % (number, line.strip())
                      for number, line in enumerate(lines, 1) if named.search(line)])
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
