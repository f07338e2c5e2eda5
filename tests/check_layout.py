"""The sources are laid out as the project's clang-format style says, by the
version of clang-format that the project is laid out with; another version
may lay them out otherwise, so with it the check is skipped.

    check_layout.py SOURCE... --clang-format PATH --version MAJOR
"""

import argparse
import re
import subprocess
import sys

from harness import Report, skip, tool


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("sources", nargs="+")
    parser.add_argument("--clang-format", default="clang-format")
    parser.add_argument("--version", required=True,
                        help="the major version the sources are laid out with")
    args = parser.parse_args()
    clang_format = tool(args.clang_format, "clang-format")
    said = subprocess.run([clang_format, "--version"], capture_output=True,
                          text=True).stdout
    found = re.search(r"version (\d+)\.", said)
    if not found or found.group(1) != args.version:
        skip("%s is not clang-format %s, which the sources are laid out with"
             % (said.strip() or clang_format, args.version))
    report = Report()
    for source in args.sources:
        checked = subprocess.run([clang_format, "--dry-run", "--Werror", source],
                                 capture_output=True, text=True)
        report.check("clang-format finds nothing to change in %s" % source,
                     checked.stderr.splitlines()
                     + ([] if checked.returncode == 0
                        else ["clang-format exited %d" % checked.returncode]))
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
