"""cmake --install --strip lays the program, its manual page and its texts
out as a user expects, and the installed program passes the pipe suite.

    test_install.py BUILD_DIR --cmake CMAKE [--config NAME] [--emulator=WORD... --cross NAME]
                    [--windows]
"""

import hold_stops  # noqa: F401 (first)

import argparse
import os
import sys
import tempfile

from harness import SKIPPED, Report, platform_arguments, platform_options, skip
import supervise
from supervise import bounded

HERE = os.path.dirname(os.path.abspath(__file__))

# GNU layout on Linux; on Windows, what a user unpacks: all side by side.
LAYOUT = {
    "linux": ["bin/magassag", "share/doc/magassag/LICENSE", "share/doc/magassag/NEWS",
              "share/doc/magassag/README.md", "share/man/man1/magassag.1"],
    "windows": ["LICENSE.txt", "NEWS.txt", "README.txt", "magassag.exe"],
}


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(path, name), folder)
                  for path, _, names in os.walk(folder) for name in names)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--config", default="Release", help="the build's configuration")
    args = platform_options(parser).parse_args()
    report = Report()
    supervise.begin()
    with tempfile.TemporaryDirectory() as prefix:
        # Into the prefix alone, whatever DESTDIR the user has set.
        out, err, status = bounded([args.cmake, "--install", args.build, "--strip",
                                    "--prefix", prefix, "--config", args.config],
                                   timeout=600, env=supervise.without("DESTDIR"))
        report.check("cmake --install --strip succeeds",
                     [] if status == 0 else [(out + err).decode(errors="replace"),
                                             "status %s" % status])
        want = LAYOUT["windows" if args.windows else "linux"]
        got = files_below(prefix)
        report.check("the installed files",
                     [] if got == want else ["got %s, want %s" % (got, want)])
        program = os.path.join(prefix, want[-1] if args.windows else want[0])
        if os.path.exists(program):
            # The suite ends by itself once one of its runs hangs; asked to
            # end, it first ends the runs it started.
            command = [sys.executable, "-B", os.path.join(HERE, "test_pipes.py"),
                       program]
            stdout, stderr, status = bounded(command + platform_arguments(args),
                                             timeout=600, grace=10)
            said = stdout.decode(errors="replace").splitlines()
            print(said[-1] if said else "")
            if status == SKIPPED and not report.failed:
                skip("the installed program cannot run here: " + said[-1])
            report.check("the installed program passes the pipe suite",
                         [] if status == 0 else
                         [line for line in said if not line.startswith("ok")]
                         + [stderr.decode(errors="replace"), "status %s" % status])
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
