"""Runs the built program as a user's script would and compares what it does.

Shared by the test scripts: a run with given bytes on standard input, the
prompts the program writes, and the reporting of passed and failed checks.
"""

import argparse
import contextlib
import os
import subprocess
import sys
import tempfile
import threading

HEIGHTS = 20
TIME = "/usr/bin/time"


def prompt(n):
    return b"az %d. magassag: " % n


def prompts(last):
    """The prompts for heights 1 to last, run together."""
    return b"".join(prompt(n) for n in range(1, last + 1))


def numbers(*values):
    return " ".join(str(v) for v in values).encode()


def options(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("program", help="the built program")
    parser.add_argument(
        "--emulator",
        default="",
        help="command that runs the program, such as wine; empty for none",
    )
    parser.add_argument(
        "--windows",
        action="store_true",
        help="the program is the Windows build: its text lines end in CRLF",
    )
    return parser


class Program:
    def __init__(self, args):
        self.command = ([args.emulator] if args.emulator else []) + [args.program]
        self.windows = args.windows
        self.newline = b"\r\n" if args.windows else b"\n"

    def line(self, text):
        """A line of standard error as this platform ends it."""
        if isinstance(text, str):
            text = text.encode()
        return text + self.newline

    def run(self, stdin, args=(), env=None, through="pipe", stdout_path=None,
            measure=False, limits=(), timeout=120):
        """Runs once; returns (stdout, stderr, status, peak memory in KiB).

        Standard input is what through says (see STDIN_KINDS); stdin is the
        bytes it carries, where it carries any. Standard output goes to
        stdout_path when given. limits are options of limited.py, which
        then starts the program. The peak memory is measured only when asked
        for, and is 0 otherwise. A run that hangs is killed and its status
        says so.
        """
        environment = dict(os.environ)
        environment.update(env or {})
        command = self.command + list(args)
        if through == "closed":
            limits = ["--close-stdin"] + list(limits)
        if limits:
            command = [sys.executable, LIMITED] + list(limits) + ["--"] + command
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
                tempfile.NamedTemporaryFile() as usage, \
                standard_input(through, b"" if stdin is None else stdin) as (source, feeding):
            if measure:
                # A child of this Python process would count the parent's
                # memory as its own; GNU time is small and measures only the
                # program.
                command = [TIME, "-f", "%M", "-o", usage.name] + command
            sink = open(stdout_path, "wb") if stdout_path else out
            try:
                child = subprocess.Popen(
                    command,
                    stdin=source,
                    stdout=sink,
                    stderr=err,
                    env=environment,
                )
            finally:
                if sink is not out:
                    sink.close()
            feeder = None
            if feeding:
                feeder = threading.Thread(target=feeding, args=(child,))
                feeder.start()
            status = wait(child, timeout)
            if feeder:
                feeder.join()
            peak = int(usage.read().split()[-1]) if measure else 0
            out.seek(0)
            err.seek(0)
            return out.read(), err.read(), status, peak


LIMITED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "limited.py")

# What standard input can be, besides a pipe that carries the given bytes.
STDIN_KINDS = {
    "pipe": "a pipe that carries the bytes, then ends",
    "endless": "a pipe that carries the bytes over and over, without end",
    "file": "a regular file that holds the bytes",
    "open-file": "an open file of the caller's, read from where it stands",
    "directory": "a directory, which cannot be read",
    "closed": "no descriptor at all",
    "write-only": "a file open for writing only",
    "non-blocking": "an empty pipe, open at the other end, that does not wait",
    "/dev/zero": "an endless character device",
}


@contextlib.contextmanager
def standard_input(through, data):
    """Yields what Popen takes as stdin and, for a pipe, what feeds it."""
    if through == "pipe":
        yield subprocess.PIPE, lambda child: feed(child.stdin, data)
    elif through == "endless":
        yield subprocess.PIPE, lambda child: feed(child.stdin, data, forever=True)
    elif through == "file":
        with tempfile.TemporaryFile() as given:
            given.write(data)
            given.seek(0)
            yield given, None
    elif through == "open-file":
        yield data, None  # a file of the caller's, at its offset
    elif through == "directory":
        descriptor = os.open(tempfile.gettempdir(), os.O_RDONLY | os.O_DIRECTORY)
        try:
            yield descriptor, None
        finally:
            os.close(descriptor)
    elif through == "closed":
        yield subprocess.DEVNULL, None  # limited.py closes it
    elif through == "write-only":
        with tempfile.NamedTemporaryFile() as file, open(file.name, "wb") as given:
            yield given, None
    elif through == "non-blocking":
        reading, writing = os.pipe()
        os.set_blocking(reading, False)
        try:
            yield reading, None
        finally:
            os.close(reading)
            os.close(writing)
    elif through == "/dev/zero":
        with open("/dev/zero", "rb") as given:
            yield given, None
    else:
        raise ValueError("no such standard input: %s" % through)


def feed(pipe, data, forever=False):
    """Writes data, or writes it again and again, until the program stops
    reading; then closes the pipe."""
    try:
        pipe.write(data)
        while forever:
            pipe.write(data)
    except (BrokenPipeError, ValueError):
        pass  # ended before it read everything, as it may, or was killed
    try:
        pipe.close()
    except BrokenPipeError:
        pass


def wait(child, timeout):
    """Returns the exit status; kills a child that hangs and says so."""
    try:
        return child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return "hung, killed after %ds" % timeout


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, problems):
        if problems:
            self.failed += 1
            print("FAIL", name)
            for problem in problems:
                print("    " + problem)
        else:
            self.passed += 1
            print("ok  ", name)
        sys.stdout.flush()

    def finish(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed or not self.passed else 0


def differences(what, got, want):
    if got == want:
        return []
    return ["%s: got %r, want %r" % (what, shorten(got), shorten(want))]


def shorten(value, most=400):
    if isinstance(value, bytes) and len(value) > most:
        return value[: most // 2] + b"..." + value[-most // 2 :]
    return value
