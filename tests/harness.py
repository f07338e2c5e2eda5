"""Runs the built program as a user's script would and compares what it does.

Shared by the test scripts: a run with given bytes on standard input, the
prompts and messages the program writes, the command-line options of the
scripts, and the reporting of passed, failed and skipped checks.
"""

import argparse
import atexit
import contextlib
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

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


# Everything a script makes lies in one folder of its own, in the caller's
# TMPDIR, which is removed however the script ends: at its normal end, at an
# error, and when it is stopped (see end_all_and_exit).
WORK = tempfile.mkdtemp(prefix="magassag-test-")
tempfile.tempdir = WORK


def remove_work():
    # Threads that have yet to see that the script is being stopped may put
    # files in it while it is removed: removed again until it is gone.
    for _ in range(100):
        shutil.rmtree(WORK, ignore_errors=True)
        if not os.path.lexists(WORK):
            return
        time.sleep(0.01)


atexit.register(remove_work)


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


class NotRun(Exception):
    """Raised by start() once a run has hung or left a process behind: a
    program that does so once will do it again, and every further run would
    only wait out its limit."""


def start(command, grace=3, **popen):
    """Starts a command in a session of its own, for end() to end whatever
    it leaves behind; grace is how long it may take to end when asked to.
    Raises NotRun once a run has hung or left a process behind, or the
    script is being stopped."""
    with STARTING:
        if HUNG or STOPPING:
            raise NotRun(HUNG[0] if HUNG else "stopped")
        child = subprocess.Popen(command, start_new_session=True, **popen)
        child.grace = grace
        STARTED.add(child)
    return child


STARTED = set()  # what start() started and end() has not yet ended
STARTING = threading.RLock()  # held while a child is started and noted
HUNG = []  # what went wrong first, once a run has hung or left a process behind
STOPPING = []  # the signal that stops the script, once one has come


def end_all_and_exit(number, _):
    """Ends what start() started, when the script is stopped by SIGTERM,
    SIGINT or SIGHUP (as timeout, a supervisor or Ctrl-C stops it), then
    exits as killed by the signal, leaving no folder of its own. Each
    child's process group is asked to end with SIGTERM first, so that a
    child that is itself a test script ends what it started; what is left
    after a few seconds is killed. At
    CTest's time limit none of this runs: CTest kills the script with
    SIGKILL, which no handler sees, so it is the limit of each run that
    ends a program that hangs, well before that."""
    with STARTING:
        STOPPING.append(number)
        children = list(STARTED)
    for child in children:
        with contextlib.suppress(OSError):
            os.killpg(child.pid, signal.SIGTERM)
    deadline = time.monotonic() + max([child.grace for child in children] + [0])
    while any(running(child) for child in children) and time.monotonic() < deadline:
        time.sleep(0.02)
    for child in children:
        with contextlib.suppress(OSError):
            os.killpg(child.pid, signal.SIGKILL)
    remove_work()
    os._exit(128 + number)


for stopped in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(stopped, end_all_and_exit)


def end(child, timeout, jobs=False, stop=lambda: False):
    """Waits for a child that start() started, for timeout seconds at most
    or until stop() holds, then ends every process left in its process
    group, the child first when it still runs; with jobs, every process
    left in its session, which a background job of its terminal is, and
    what the child left running once it had ended (see left_behind). Returns
    the exit status, or a text that says it hung or left processes running;
    either is noted, so that nothing more is started.

    The child is reaped only after that: until then its number, which is
    its group's and its session's, cannot be given to another process."""
    hung = not exited(child, timeout, stop) and not stop()
    found = [] if hung else settled(child.pid)
    left = [what for _, runs, what in found if runs]
    with contextlib.suppress(OSError):
        os.killpg(child.pid, signal.SIGKILL)
    if jobs:
        kill_session(child.pid)
    if hung or found:
        end_left_behind(child.pid)
    status = child.wait()
    STARTED.discard(child)
    said = "hung, killed after %ds" % timeout if hung else \
        "exited %s, but left running, killed: %s" % (status, ", ".join(left)) \
        if left else None
    if said is None:
        return status
    with STARTING:
        if not HUNG:
            HUNG.append(said)
    return said


# This script is the subreaper of all it starts: a process whose parent
# ends is given to it, not to init, in whatever process group or session it
# is. So what a program leaves behind, once it has ended, is a child of this
# script's that no one started; its number is not given to another process
# before this script reaps it. Linux only; elsewhere, and where /proc does
# not show this script's processes, what is left in the program's process
# group is killed, and nothing else is seen.
try:
    import ctypes

    SUBREAPER = ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) == 0
except (ImportError, OSError, AttributeError):
    SUBREAPER = False


def proc_unusable():
    """Why /proc cannot tell of this script's processes, or None where it
    can. In a PID namespace whose /proc was not mounted again, /proc shows
    the outer namespace's, whose numbers are those of other processes here:
    nothing may be read, let alone killed, by them."""
    try:
        if os.readlink("/proc/self") == str(os.getpid()):
            return None
    except OSError:
        return "/proc is not mounted here"
    return "/proc shows another PID namespace's processes, not this one's"


PROC_UNUSABLE = proc_unusable()
# The script's session. getsid gives 0 for init's, which a script that init
# starts without a session of its own is in, and for any session whose
# leader is outside the script's PID namespace.
SESSION = os.getsid(0)
LEFT_GRACE = 2  # seconds that what a program started may take to end after it
# Wine's own processes, which it starts as a program needs them and which
# serve every program of its prefix until its server ends: they are no
# program's leftovers, and killing one would fail the runs it serves.
WINE_OWN = {"conhost.exe", "explorer.exe", "services.exe", "winedevice.exe",
            "plugplay.exe", "svchost.exe", "rpcss.exe", "wineserver"}
SPARED = set()  # the names of processes that no run leaves behind: Wine's own


def watch_for_leftovers(args):
    """Before the runs: where the program is the Windows one, Wine's own
    processes are spared; where what a program leaves outside its process
    group cannot be seen, a note says so and why."""
    if args.windows:
        SPARED.update(WINE_OWN)
    if LEFTOVERS_UNSEEN:
        print("note: what a run leaves running outside its process group is not "
              "seen, as %s" % LEFTOVERS_UNSEEN)


def leftovers_unseen():
    """Why what a program leaves outside its process group is not seen
    here, or None where it is."""
    if not SUBREAPER:
        return "this system has no subreaper (Linux's prctl)"
    if PROC_UNUSABLE:
        return PROC_UNUSABLE
    if not os.path.exists("/proc/self/task/%d/children" % os.getpid()):
        return "this kernel's /proc does not list a process's children"
    return None


LEFTOVERS_UNSEEN = leftovers_unseen()


def process_stat(pid):
    """What /proc tells of a process: its name, then its state, parent,
    process group and session, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            name, _, fields = stat.read().partition(" (")[2].rpartition(")")
    except OSError:
        return None
    state, parent, group, session = fields.split()[:4]
    return name, state, int(parent), int(group), int(session)


def left_behind(session):
    """The processes that were given to this script and came from the run
    whose session this is: those in that session, and those in a session of
    their own that no run of this script's leads. Each as (pid, whether it
    still runs, what it is)."""
    if LEFTOVERS_UNSEEN:
        return []
    # Linux gives an orphan to the script's first thread, which lives as
    # long as the script does.
    try:
        with open("/proc/self/task/%d/children" % os.getpid()) as listed:
            children = {int(pid) for pid in listed.read().split()}
    except OSError:
        return []
    with STARTING:
        runs = {started.pid for started in STARTED}
    found = []
    for pid in children - runs:
        stat = process_stat(pid)
        if stat is None or stat[0] in SPARED:
            continue
        name, state, _, _, sid = stat
        if sid == session or (sid != SESSION and sid not in runs):
            found.append((pid, state != "Z", "%d %s" % (pid, name)))
    return found


def settled(session):
    """What the run of this session left behind, as left_behind says, once
    nothing of it runs or a few seconds have passed."""
    deadline = time.monotonic() + LEFT_GRACE
    while True:
        found = left_behind(session)
        if not any(runs for _, runs, _ in found) or time.monotonic() >= deadline:
            return found
        time.sleep(0.05)


def end_left_behind(session):
    """Kills and reaps what the run of this session left behind, and what
    that started in turn."""
    for _ in range(100):
        found = left_behind(session)
        if not found:
            return
        for pid, _, _ in found:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        for pid, _, _ in found:
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, 0)


def exited(child, timeout, stop=lambda: False):
    """Whether the child ends within timeout seconds, and before stop()
    holds; it is left unreaped."""
    deadline = time.monotonic() + timeout
    pause = 0.0005
    while running(child):
        if time.monotonic() >= deadline or stop():
            return False
        time.sleep(pause)
        pause = min(2 * pause, 0.02)
    return True


def running(child):
    """Whether the child still runs. Unlike Popen.poll, this leaves an ended
    child unreaped, for end() to reap."""
    if child.returncode is not None:
        return False
    try:
        return os.waitid(os.P_PID, child.pid,
                         os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
    except ChildProcessError:  # reaped already
        return False


def kill_session(session):
    """Kills every process of a session, as /proc lists them; where /proc
    does not show this script's processes, the process groups already
    killed must do."""
    if PROC_UNUSABLE:
        return
    for _ in range(100):
        members = [int(pid) for pid in os.listdir("/proc")
                   if pid.isdigit() and session_of(int(pid)) == session]
        if not members:
            return
        for pid in members:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.01)


def session_of(pid):
    stat = process_stat(pid)
    # A zombie is dead already, and a kill changes nothing for it.
    return None if stat is None or stat[1] == "Z" else stat[4]


KEPT = 2 * 1024 * 1024  # bytes of a run's standard output or error kept


class Capture(threading.Thread):
    """Reads a pipe to its end, keeping the first KEPT bytes; past those it
    reads on only to note that there were more."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.kept = bytearray()
        self.overflowed = False
        self.start()

    def run(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                break
            room = KEPT - len(self.kept)
            self.kept += chunk[:room]
            if len(chunk) > room:
                self.overflowed = True

    def so_far(self):
        """What was kept so far; when there was more, with an end that no
        expected output has."""
        return bytes(self.kept) + (b"[and more, not kept]" if self.overflowed else b"")

    def bytes(self):
        """What was kept, once the pipe has ended, or after ten seconds: a
        process that no one knows of may hold it open still. The pipe is
        closed once it has ended."""
        self.join(10)
        if self.is_alive():
            return self.so_far() + b"[the output did not end]"
        self.pipe.close()
        return self.so_far()


def bounded(command, stdin=b"", timeout=60, source=subprocess.PIPE, feeding=None,
            stdout=None, grace=3, **popen):
    """Runs a command within a time limit, and ends whatever it leaves
    behind; returns (stdout, stderr, status). Standard input is source: by
    default a pipe that carries the bytes stdin; feeding(child), when given,
    feeds it instead, on a thread of its own. Standard output goes to the
    open file stdout when given, and then none is returned; else it goes to
    a pipe, as standard error does. Of each, the first KEPT bytes are kept:
    a run that writes more is ended at once, and its status says so."""
    if source is subprocess.PIPE and feeding is None:
        def feeding(child):
            feed(child.stdin, stdin)
    child = start(command, grace=grace, stdin=source, stdout=stdout or subprocess.PIPE,
                  stderr=subprocess.PIPE, **popen)
    captures = [Capture(child.stderr)] + ([] if stdout else [Capture(child.stdout)])
    feeder = threading.Thread(target=feeding, args=(child,)) if feeding else None
    if feeder:
        feeder.start()
    flooded = lambda: any(capture.overflowed for capture in captures)
    status = end(child, timeout, stop=flooded)
    if flooded():
        status = "killed: more than %d MiB of output" % (KEPT // (1024 * 1024))
    if feeder:
        feeder.join()
    err = captures[0].bytes()
    out = b"" if stdout else captures[1].bytes()
    return out, err, status


class Program:
    def __init__(self, args):
        if args.cross and not args.emulator:
            skip("%s was not found: the program, built for another machine, "
                 "cannot run here" % args.cross)
        self.command = list(args.emulator) + [args.program]
        self.windows = args.windows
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
            measure=False, limits=(), timeout=60):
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
            command = limited(limits, command)
        with tempfile.NamedTemporaryFile() as usage, \
                standard_input(through, b"" if stdin is None else stdin) as (source, feeding):
            if measure:
                command = measured(usage.name, command)
            sink = open(stdout_path, "wb") if stdout_path else None
            try:
                stdout, stderr, status = bounded(command, timeout=timeout, source=source,
                                                 feeding=feeding, stdout=sink,
                                                 env=environment)
            finally:
                if sink:
                    sink.close()
            said = usage.read().split()  # nothing when GNU time was killed
            peak = int(said[-1]) if measure and said else 0
            return stdout, stderr, status, peak


LIMITED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "limited.py")

# What standard input can be, besides a pipe that carries the given bytes.
STDIN_KINDS = {
    "pipe": "a pipe that carries the bytes, then ends",
    "trickle": "a pipe that carries the bytes one at a time, each once the pipe is "
               "empty, then ends",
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
    elif through == "trickle":
        yield subprocess.PIPE, lambda child: feed(child.stdin, data, reader=child)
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


def feed(pipe, data, forever=False, reader=None):
    """Writes data, or writes it again and again, until the program stops
    reading; then closes the pipe. Given the reader, writes a byte at a time,
    each once the reader has taken the one before, so that every read it
    makes gets one byte at the most."""
    try:
        if reader is None:
            pipe.write(data)
        else:
            for k in range(len(data)):
                pipe.write(data[k:k + 1])
                pipe.flush()
                while queued(pipe) and running(reader):
                    time.sleep(0.0002)
        while forever:
            pipe.write(data)
    except (BrokenPipeError, ValueError):
        pass  # ended before it read everything, as it may, or was killed
    try:
        pipe.close()
    except BrokenPipeError:
        pass


def queued(pipe):
    """The count of bytes in a pipe or a terminal that no one has read."""
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]


def attempt(check, *args, **keywords):
    """check(*args, **keywords), or None when it would start a program once a
    run has hung."""
    try:
        return check(*args, **keywords)
    except NotRun:
        return None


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
