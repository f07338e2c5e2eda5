"""GNU's distcheck for this project: proves that the source archive is
whole, by building and testing it as a user who downloads it would; run by
the target distcheck.

    distcheck.py --source FOLDER --build FOLDER --top NAME --cmake CMAKE
                 --ctest CTEST --generator NAME --compiler CXX --config NAME
                 [--compiler-flags FLAGS] [--toolchain FILE] [--ignore REGEX]...

In a temporary folder of its own: makes the source archive as the target
package_source makes it (what the last commit holds, or the folder outside
a checkout), unpacks it, configures and builds it with the build's
generator, compiler and configuration, runs the whole test suite on it,
and installs it to a temporary prefix. It stops at the first step that
fails, saying which, and leaves nothing behind, whether it passes, fails or
is stopped by SIGINT, SIGTERM or SIGHUP.
"""

import os
import sys

# supervise.py and hold_stops.py are beside this script in the build folder;
# in the source folder, they are the tests'. A stop waits until the script
# can take it, with its folder made.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(HERE, os.pardir, "tests"))
import hold_stops  # noqa: F401,E402

import argparse  # noqa: E402
import subprocess
import tarfile

import supervise  # noqa: E402

GRACE = 20  # seconds that a step has to end when stopped: the tests end their runs


class Failed(Exception):
    pass


# What is the packager's, not a user's who unpacks the archive: an install
# root of their own, and the jobserver of a make that runs distcheck, whose
# descriptors the steps do not have.
NOT_A_USERS = {"DESTDIR", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"}


def step(what, command):
    """Runs one step, its output shown as it comes; fails, naming it, unless
    it ends with status 0."""
    print("distcheck: %s" % what, flush=True)
    child = supervise.start(command, grace=GRACE, stdin=subprocess.DEVNULL,
                            env=supervise.without(*NOT_A_USERS))
    status = supervise.end(child, None)
    if status != 0:
        raise Failed("%s failed (status %s)" % (what, status))


def unpacked(path, source, copy):
    """A file of the source folder as the unpacked archive has it, as a user
    who unpacks it would name it; any other file as it is."""
    relative = os.path.relpath(os.path.abspath(path), os.path.abspath(source))
    if relative.split(os.sep)[0] == os.pardir:
        return path
    return os.path.join(copy, relative)


def check(args, folder):
    archive = os.path.join(folder, args.top + ".tar.gz")
    step("making %s" % os.path.basename(archive),
         [sys.executable, "-B", os.path.join(HERE, "make_archive.py"), archive,
          "--top", args.top, "--source", args.source, "--ignore-folder", args.build]
         + ["--ignore=" + pattern for pattern in args.ignore])
    print("distcheck: unpacking it", flush=True)
    with tarfile.open(archive, encoding="utf-8") as opened:
        if hasattr(tarfile, "data_filter"):
            opened.extractall(folder, filter="data")
        else:
            opened.extractall(folder)
    source = os.path.join(folder, args.top)
    build = os.path.join(folder, "build")
    configure = [args.cmake, "-S", source, "-B", build, "-G", args.generator,
                 "-DCMAKE_CXX_COMPILER=" + args.compiler,
                 "-DCMAKE_CXX_FLAGS=" + args.compiler_flags,
                 "-DPython3_EXECUTABLE=" + sys.executable]
    if args.toolchain:
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + unpacked(args.toolchain, args.source,
                                                             source))
    configure.append("-DCMAKE_BUILD_TYPE=" + args.config)  # where it is one
    step("configuring the unpacked source", configure)
    config = ["--config", args.config]
    step("building it", [args.cmake, "--build", build] + config)
    step("testing it", [args.ctest, "--test-dir", build, "--output-on-failure",
                        "--no-tests=error", "-C", args.config])
    step("installing it", [args.cmake, "--install", build, "--prefix",
                           os.path.join(folder, "prefix")] + config)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ["source", "build", "top", "cmake", "ctest", "generator", "compiler",
                 "config"]:
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--compiler-flags", default="")
    parser.add_argument("--toolchain", default="")
    parser.add_argument("--ignore", action="append", default=[], metavar="REGEX")
    try:
        args = parser.parse_args(supervise.words(sys.argv[1:]))
    except OSError as error:
        sys.exit("distcheck: %s" % error)
    # Names as UTF-8 whatever the locale, as the archive holds them.
    supervise.in_utf8_mode()
    # Its folder, removed however it ends.
    supervise.PREFIX = "magassag-distcheck-"
    supervise.AT_STOP.append(lambda number: print(
        "distcheck: stopped by signal %d; nothing is left" % number, file=sys.stderr))
    folder = supervise.begin(watch=False)  # which takes the stops from here on
    try:
        check(args, folder)
    except (Failed, OSError, tarfile.TarError) as failed:
        sys.exit("distcheck: %s; nothing is left" % failed)
    print("distcheck: %s.tar.gz builds, passes its tests and installs" % args.top)


if __name__ == "__main__":
    main()
