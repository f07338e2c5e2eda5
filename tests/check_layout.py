"""The sources are laid out as the project's clang-format style says.

    check_layout.py SOURCE... --clang-format PATH --version MAJOR

The sources are laid out with clang-format MAJOR: where it finds anything to
change, the check fails. Another version may lay some lines out otherwise,
so where it finds nothing to change the check passes, and where it finds
something, the check is skipped, naming the version and the lines: they may
be laid out wrongly, or only as that version would not.
"""

import hold_stops  # noqa: F401 (first)

import argparse
import re
import sys

from harness import Report, skip, tool
from supervise import bounded


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("sources", nargs="+")
    parser.add_argument("--clang-format", default="clang-format")
    parser.add_argument("--version", required=True,
                        help="the major version the sources are laid out with")
    args = parser.parse_args()
    clang_format = tool(args.clang_format, "clang-format")
    said = bounded([clang_format, "--version"], timeout=120)[0].decode(
        errors="replace").strip() or clang_format
    found = re.search(r"version (\d+)\.", said)
    ours = bool(found) and found.group(1) == args.version
    print("with %s" % said)
    changes = {}
    for source in args.sources:
        _, err, status = bounded([clang_format, "--dry-run", "--Werror", source],
                                 timeout=120)
        if status != 0:
            changes[source] = err.decode(errors="replace").splitlines() or [
                "clang-format exited %s" % status]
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
