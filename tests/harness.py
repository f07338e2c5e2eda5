"""Runs the built program as a user's script would and compares what it does.

Shared by the test scripts: a run with given bytes on standard input, the
prompts and messages the program writes, the command-line options of the
scripts, and the reporting of passed, failed and skipped checks. How a run
is started, bounded and ended is supervise.py's.
"""

import argparse
import contextlib
import os
import subprocess
import sys
import tempfile

import supervise
from supervise import HUNG, SPARED, attempt, bounded, feed, leftovers_unseen

HEIGHTS = 20
DISTINCT = [str(n) for n in range(1, HEIGHTS + 1)]
TWENTY = " ".join(DISTINCT).encode()  # twenty heights that all differ
GNU_TIME = "/usr/bin/time"
SKIPPED = 77  # the exit status that CTest is told means skipped
BYTE_ORDER_MARK = b"\xef\xbb\xbf"

# The program's messages; N is the ordinal of a height, WORD an entry as shown.
NOT_A_NUMBER = 'hiba: az %d. magassag nem szam: %s'  # N, "WORD"
COMMA_HINT = " (tizedesjel: pont, peldaul 3.5)"
TOO_BIG = "hiba: az %d. magassag tul nagy: %s"  # N, "WORD"
TOO_LONG = "hiba: az %d. magassag tul hosszu"
ENDED = "hiba: a bemenet veget ert az %d. magassag elott"
UNREADABLE = "hiba: a bemenet nem olvashato"
UNWRITABLE = "hiba: a kimenet nem irhato"


def prompt_text(n):
    return "az %d. magassag: " % n


def prompt(n):
    return prompt_text(n).encode()


def prompts(last):
    """The prompts for heights 1 to last, run together."""
    return b"".join(prompt(n) for n in range(1, last + 1))


def numbers(*values):
    return " ".join(str(v) for v in values).encode()


supervise.PREFIX = "magassag-test-"  # the folder of a script's files, once it runs


def skip(reason):
    """Ends a test script as skipped, saying why."""
    print("skipped: " + reason)
    sys.exit(SKIPPED)


def tool(path, name):
    """The path of a tool that CMake looked for; skips the test without it."""
    if not path or path.endswith("-NOTFOUND") or not os.path.exists(path):
        skip("%s was not found" % name)
    return path


def platform_options(parser):
    parser.add_argument(
        "--emulator",
        action="append",
        default=[],
        metavar="WORD",
        help="a word of the command that runs the program, such as wine; "
        "once for each word, as --emulator=WORD",
    )
    parser.add_argument(
        "--cross",
        metavar="EMULATOR",
        help="the program is built for another machine: it runs only under "
        "the emulator of that name, and without one the test is skipped",
    )
    parser.add_argument(
        "--windows",
        action="store_true",
        help="the program is the Windows build: its text lines end in CRLF",
    )
    return parser


def platform_arguments(args):
    """The options of platform_options as given, to hand on to another
    script."""
    return (["--emulator=" + word for word in args.emulator]
            + (["--cross", args.cross] if args.cross else [])
            + (["--windows"] if args.windows else []))


def options(description, single=None):
    """The options of a script that runs the program: the program, the
    platform's and, given what a single check is called, --only."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("program", help="the built program")
    if single:
        parser.add_argument("--only", action="append", metavar="NAME",
                            help="run only the %s of this name, as the report "
                            "names it; may be given more than once" % single)
    return platform_options(parser)


def only(names, items, name_of):
    """The items that --only names, by name_of(item); all of them when it
    names none. Exits when it names one that is not there."""
    if not names:
        return items
    unknown = set(names) - {name_of(item) for item in items}
    if unknown:
        sys.exit("no such check here: %s" % ", ".join(sorted(unknown)))
    return [item for item in items if name_of(item) in names]


def limited(limits, command):
    """The command, started by limited.py with the given options."""
    return [sys.executable, LIMITED] + list(limits) + ["--"] + list(command)


def measured(usage_path, command):
    """The command, run by GNU time, which writes its peak memory in KiB to
    usage_path. A child of this Python process would count the parent's
    memory as its own; GNU time is small and measures only the program."""
    return [GNU_TIME, "-f", "%M", "-o", usage_path] + list(command)


# Wine's own processes, which it starts as a program needs them and which
# serve every program of its prefix until its server ends: they are no
# program's leftovers, and killing one would fail the runs it serves.
WINE_OWN = {"conhost.exe", "explorer.exe", "services.exe", "winedevice.exe",
            "plugplay.exe", "svchost.exe", "rpcss.exe", "wineserver"}


def watch_for_leftovers(args):
    """Before the runs: where the program is the Windows one, Wine's own
    processes are spared; where what a program leaves outside its process
    group cannot be seen, a note says so and why."""
    if args.windows:
        SPARED.update(WINE_OWN)
    unseen = leftovers_unseen()
    if unseen:
        print("note: what a run leaves running outside its process group is not "
              "seen, as %s" % unseen)


class Program:
    def __init__(self, args):
        if args.cross and not args.emulator:
            skip("%s was not found: the program, built for another machine, "
                 "cannot run here" % args.cross)
        self.command = list(args.emulator) + [os.path.abspath(args.program)]
        self.windows = args.windows
        supervise.begin()
        watch_for_leftovers(args)
        self.platform = "windows" if args.windows else "linux"
        self.newline = b"\r\n" if args.windows else b"\n"
        self.can_measure = not args.cross and os.path.exists(GNU_TIME)

    def line(self, text):
        """A line of standard error as this platform ends it."""
        if isinstance(text, str):
            text = text.encode()
        return text + self.newline

    def run(self, stdin, args=(), env=None, through="pipe", stdout_path=None,
            measure=False, limits=(), timeout=60, cwd=None):
        """Runs once; returns (stdout, stderr, status, peak memory in KiB).

        Standard input is what through says (see STDIN_KINDS); stdin is the
        bytes it carries, where it carries any. Standard output goes to
        stdout_path when given, a path or an open file. limits are options
        of limited.py, which then starts the program; cwd, when given, is
        the folder it runs in. The peak memory is measured only when asked
        for, and is 0 otherwise. A run that hangs is killed and its status
        says so.
        """
        supervise.going()
        environment = dict(os.environ)
        environment.update(env or {})
        command = self.command + list(args)
        if through == "closed":
            limits = ["--close-stdin"] + list(limits)
        if limits:
            command = limited(limits, command)
        data = b"" if stdin is None else stdin
        with contextlib.ExitStack() as stack:
            source, feeding = stack.enter_context(standard_input(through, data))
            if measure:
                usage = stack.enter_context(tempfile.NamedTemporaryFile())
                command = measured(usage.name, command)
            sink = open(stdout_path, "wb") if isinstance(stdout_path, str) else stdout_path
            try:
                stdout, stderr, status = bounded(command, data if through == "pipe" else b"",
                                                 timeout=timeout, source=source,
                                                 feeding=feeding, stdout=sink,
                                                 env=environment, cwd=cwd)
            finally:
                if isinstance(stdout_path, str):
                    sink.close()
            said = usage.read().split() if measure else []  # none when GNU time was killed
            peak = int(said[-1]) if said else 0
            return stdout, stderr, status, peak


LIMITED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "limited.py")

# What standard input can be, besides a pipe that carries the given bytes.
STDIN_KINDS = {
    "pipe": "a pipe that carries the bytes, then ends",
    "trickle": "a pipe that carries the bytes one at a time, each once the pipe is "
               "empty, then ends",
    "endless": "a pipe that carries the bytes over and over, without end",
    "held": "a pipe that carries the bytes, then stays open with nothing more",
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
        yield subprocess.PIPE, None  # bounded() feeds it the bytes
    elif through == "trickle":
        yield subprocess.PIPE, lambda child: feed(child.stdin, data, reader=child)
    elif through == "endless":
        yield subprocess.PIPE, lambda child: feed(child.stdin, data, forever=True)
    elif through == "held":
        yield subprocess.PIPE, lambda child: feed(child.stdin, data, holder=child)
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


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.not_run = []  # the checks not run once a run had gone wrong

    def run(self, name, check, *args):
        """Calls check(*args) for its problems and reports them."""
        self.check(name, attempt(check, *args))

    def check(self, name, problems):
        """Reports a check's problems; None, as attempt() gives, is a check
        not run."""
        if problems is None:
            self.not_run.append(name)
        elif problems:
            self.failed += 1
            print("FAIL", name)
            for problem in problems:
                print("    " + problem)
        else:
            self.passed += 1
            print("ok  ", name)
        sys.stdout.flush()

    def finish(self):
        if self.not_run:
            print("NOT RUN, as a run had hung or left a process behind (%s): %d checks"
                  % (HUNG[0] if HUNG else "stopped", len(self.not_run)))
            for name in self.not_run:
                print("    " + name)
            self.failed += 1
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
