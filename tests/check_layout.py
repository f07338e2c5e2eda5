"""The sources are laid out as the project's clang-format style says.

    check_layout.py SOURCE... --clang-format PATH --version MAJOR

The sources are laid out with clang-format MAJOR: where it finds anything to
change, the check fails. Another version may lay some lines out otherwise,
so where it finds nothing to change the check passes, and where it finds
something, the check is skipped, naming the version and the lines: they may
be laid out wrongly, or only as that version would not.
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
                          text=True).stdout.strip() or clang_format
    found = re.search(r"version (\d+)\.", said)
    ours = bool(found) and found.group(1) == args.version
    print("with %s" % said)
    changes = {}
    for source in args.sources:
        checked = subprocess.run([clang_format, "--dry-run", "--Werror", source],
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            changes[source] = checked.stderr.splitlines() or [
                "clang-format exited %d" % checked.returncode]
    if changes and not ours:
        lines = [line for changed in changes.values() for line in changed]
        skip("%s, not clang-format %s, which the sources are laid out with, would "
             "change these lines:\n%s" % (said, args.version, "\n".join(
                 lines[:60] + (["..."] if len(lines) > 60 else []))))
    report = Report()
    for source in args.sources:
        report.check("clang-format finds nothing to change in %s" % source,
                     changes.get(source, []))
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
