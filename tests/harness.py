"""Runs the built program as a user's script would and compares what it does.

Shared by the test scripts: a run with given bytes on standard input, the
prompts the program writes, and the reporting of passed and failed checks.
"""

import argparse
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
            measure=False, timeout=120):
        """Runs once; returns (stdout, stderr, status, peak memory in KiB).

        Standard input is the given bytes through a pipe or from a file, as
        through says. Standard output goes to stdout_path when given. The
        peak memory is measured only when asked for, and is 0 otherwise. A
        run that hangs is killed and its status says so.
        """
        environment = dict(os.environ)
        environment.update(env or {})
        command = self.command + list(args)
        with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, \
                tempfile.TemporaryFile() as err, \
                tempfile.NamedTemporaryFile() as usage:
            if measure:
                # A child of this Python process would count the parent's
                # memory as its own; GNU time is small and measures only the
                # program.
                command = [TIME, "-f", "%M", "-o", usage.name] + command
            if through == "file":
                given.write(stdin or b"")
                given.seek(0)
                source = given
            else:
                source = subprocess.PIPE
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
            if through == "pipe":
                feeder = threading.Thread(target=feed, args=(child.stdin, stdin or b""))
                feeder.start()
            status = wait(child, timeout)
            if feeder:
                feeder.join()
            peak = int(usage.read().split()[-1]) if measure else 0
            out.seek(0)
            err.seek(0)
            return out.read(), err.read(), status, peak


def feed(pipe, data):
    try:
        pipe.write(data)
    except BrokenPipeError:
        pass  # the program ended before it read everything, as it may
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
