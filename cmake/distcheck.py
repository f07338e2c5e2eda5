"""GNU's distcheck for this project: proves that the source archive is
whole, by building and testing it as a user who downloads it would; run by
the target distcheck.

    distcheck.py --source FOLDER --build FOLDER --top NAME --cmake CMAKE
                 --ctest CTEST --generator NAME --compiler CXX
                 [--compiler-flags FLAGS] [--toolchain FILE] [--ignore REGEX]...

In a temporary folder of its own: makes the source archive as the target
package_source makes it (what the last commit holds, or the folder outside
a checkout), unpacks it, configures and builds it with the build's
generator and compiler, runs the whole test suite on it, and installs it to
a temporary prefix. It stops at the first step that fails, saying which,
and leaves nothing behind, whether it passes, fails or is stopped by
SIGINT, SIGTERM or SIGHUP.
"""

import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
STOPS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
RUNNING = []  # the step that runs now, for a stop to end
STARTING = []  # not empty while a step is started and noted
DEFERRED = []  # a stop that came then
FOLDER = []  # the temporary folder, once made


class Failed(Exception):
    pass


def step(what, command, cwd=None):
    """Runs one step, its output shown as it comes; fails, naming it, unless
    it ends with status 0."""
    print("distcheck: %s" % what, flush=True)
    STARTING.append(True)
    try:
        child = subprocess.Popen(command, cwd=cwd, start_new_session=True)
        RUNNING.append(child)
    finally:
        STARTING.pop()
    if DEFERRED:
        stopped(DEFERRED[0], None)
    try:
        status = child.wait()
    finally:
        RUNNING.remove(child)
    if status != 0:
        raise Failed("%s failed (status %d)" % (what, status))


def stopped(number, _):
    """Ends the step that runs, removes the folder, and exits as killed by
    the signal."""
    if STARTING:
        DEFERRED.append(number)
        return
    # Each command runs in a session of its own, so that what it started in
    # turn is ended with it.
    for child in list(RUNNING):
        with contextlib.suppress(OSError):
            os.killpg(child.pid, signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            pass
        with contextlib.suppress(OSError):
            os.killpg(child.pid, signal.SIGKILL)
        child.wait()
    for folder in FOLDER:
        shutil.rmtree(folder, ignore_errors=True)
    print("distcheck: stopped by signal %d; nothing is left" % number, file=sys.stderr)
    os._exit(128 + number)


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
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + args.toolchain)
    step("configuring the unpacked source", configure)
    step("building it", [args.cmake, "--build", build])
    step("testing it", [args.ctest, "--test-dir", build, "--output-on-failure",
                        "--no-tests=error"])
    step("installing it", [args.cmake, "--install", build, "--prefix",
                           os.path.join(folder, "prefix")])


def main():
    parser = argparse.ArgumentParser(description=__doc__, fromfile_prefix_chars="@",
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ["source", "build", "top", "cmake", "ctest", "generator", "compiler"]:
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--compiler-flags", default="")
    parser.add_argument("--toolchain", default="")
    parser.add_argument("--ignore", action="append", default=[], metavar="REGEX")
    args = parser.parse_args()
    for number in STOPS:
        signal.signal(number, stopped)
    FOLDER.append(tempfile.mkdtemp(prefix="magassag-distcheck-"))
    try:
        check(args, FOLDER[0])
    except (Failed, OSError, tarfile.TarError) as failed:
        sys.exit("distcheck: %s; nothing is left" % failed)
    finally:
        shutil.rmtree(FOLDER[0], ignore_errors=True)
    print("distcheck: %s.tar.gz builds, passes its tests and installs" % args.top)


if __name__ == "__main__":
    main()
