"""Runs commands so that none outlives the script that starts them: the
one way that the tests, the release scripts and the bench run a child.

Each command runs in a session of its own, within a time limit (or none),
its output kept up to a bound; what it leaves running once it has ended is
found, killed and reported, where the script watches for that. A script
stopped by SIGTERM, SIGINT or SIGHUP ends all it started, runs its own
clean-up (AT_STOP) and removes its folder. Nothing happens at import: the
folder, the signal handlers and the subreaper come with begin(), which the
first start() calls.
"""

import atexit
import contextlib
import fcntl
import os
import selectors
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

PREFIX = "test-"  # the start of the folder's name, for the user who finds one
KEPT = 2 * 1024 * 1024  # bytes of a run's standard output or error kept
AT_STOP = []  # what the script does of its own when stopped, before it exits
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)

WORK = None  # the script's one folder, in the caller's TMPDIR, once begun
STARTED = set()  # what start() started and end() has not yet ended
STARTING = threading.RLock()  # held while a child is started and noted
HUNG = []  # what went wrong first, once a run has hung or left a process behind
STOPPING = []  # the signal that stops the script, once one has come
DEFERRED = []  # a stop that came while the main thread was starting a child
MAIN_STARTING = []  # not empty while the main thread starts and notes a child
SPARED = set()  # names of processes that are no run's leftovers
SUBREAPER = False


def begin(watch=True):
    """Makes the script's folder, which every temporary file then goes in
    and which is removed however the script ends; sets the stop handlers;
    with watch, makes the script the subreaper of what it starts, so that
    what a command leaves behind is seen. A script that a test runs, as the
    release scripts and the bench are, need not watch: what its commands
    leave is given to the test, which sees it. Once only."""
    global WORK, SUBREAPER
    if WORK is not None:
        return WORK
    WORK = tempfile.mkdtemp(prefix=PREFIX)
    tempfile.tempdir = WORK
    atexit.register(remove_work)
    for number in STOP_SIGNALS:
        signal.signal(number, stop_handler)
    SUBREAPER = watch and become_subreaper()
    # Taken from here on, and one held back so far now (see hold_stops.py).
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
    return WORK


def become_subreaper():
    """Linux's PR_SET_CHILD_SUBREAPER: a process whose parent ends is given
    to this script, not to init, in whatever process group or session it
    is; its number is not given to another process before this script
    reaps it."""
    try:
        import ctypes

        return ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) == 0
    except (ImportError, OSError, AttributeError):
        return False


def remove_work():
    """Removes the folder. It is first moved aside, so that a thread that
    has yet to see that the script is ending finds no folder to put files
    in, rather than putting them in it while it is removed. The script is
    ending by then: a stop that comes now is ignored, rather than cut the
    removal short."""
    if WORK is None:
        return
    ignore_stops()
    ending = WORK + "-ending"
    # A thread that has not yet seen the end may make the folder again while
    # it is removed: removed again, until it stays gone, for ten seconds at
    # most, which a busy machine may take.
    deadline = deadline_after(10)
    while True:
        with contextlib.suppress(OSError):
            os.rename(WORK, ending)
        for folder in (ending, WORK):
            shutil.rmtree(folder, ignore_errors=True)
        if not os.path.lexists(WORK) and not os.path.lexists(ending) \
                or time.monotonic() > deadline:
            return
        time.sleep(0.05)


def ignore_stops():
    """Ignores further stops, once the script has begun to end."""
    if threading.current_thread() is threading.main_thread():
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)


class NotRun(Exception):
    """Raised by start() once a run has hung or left a process behind, or
    the script is being stopped: a program that does so once will do it
    again, and every further run would only wait out its limit."""


def going():
    """Raises NotRun once nothing more is to be started: a check then makes
    no files either."""
    if HUNG or STOPPING:
        raise NotRun(HUNG[0] if HUNG else "stopped")


def start(command, grace=3, **popen):
    """Starts a command in a session of its own, for end() to end whatever
    it leaves behind; grace is how long it may take to end when asked to.
    A stop that comes while the main thread starts it waits until the child
    is noted, so that the stop ends it too."""
    begin()
    main = threading.current_thread() is threading.main_thread()
    with STARTING:
        going()
        if main:
            MAIN_STARTING.append(True)
        try:
            child = subprocess.Popen(command, start_new_session=True, **popen)
            child.grace = grace
            STARTED.add(child)
        finally:
            if main:
                MAIN_STARTING.pop()
    if main and DEFERRED:
        stop_and_exit(DEFERRED[0])
    return child


def stop_handler(number, _):
    if MAIN_STARTING:
        DEFERRED.append(number)  # start() stops once the child is noted
        return
    stop_and_exit(number)


def stop_and_exit(number):
    """Ends what start() started, when the script is stopped by SIGTERM,
    SIGINT or SIGHUP (as timeout, a supervisor or Ctrl-C stops it), then
    exits as killed by the signal, leaving no folder of its own. Each
    child's process group is asked to end with SIGTERM first, so that a
    child that is itself such a script ends what it started; what is left
    after its grace is killed, and so is what the children left behind. At
    CTest's time limit none of this runs: CTest kills the script with
    SIGKILL, which no handler sees, so it is the limit of each run that
    ends a command that hangs, well before that."""
    ignore_stops()  # a second Ctrl-C does not cut the ending short
    with STARTING:
        STOPPING.append(number)
        children = list(STARTED)
    sessions = {child.pid for child in children}
    signal_sessions(sessions, signal.SIGTERM)
    deadline = time.monotonic() + max([child.grace for child in children] + [0])
    while any(running(child) for child in children) and time.monotonic() < deadline:
        time.sleep(0.02)
    for child in children:
        with contextlib.suppress(OSError):
            os.killpg(child.pid, signal.SIGKILL)
    kill_sessions(sessions)
    for child in children:
        child.wait()  # reaped here, not left to whoever this script's parent is
    end_left_behind(None)
    for clean_up in AT_STOP:
        clean_up(number)
    remove_work()
    os._exit(128 + number)


def end(child, timeout, jobs=False, stop=lambda: False, limit=None):
    """Waits for a child that start() started, for timeout seconds at most
    or until stop() holds, then ends every process left in its process
    group, the child first when it still runs; with jobs, every process
    left in its session, which a background job of its terminal is, and
    what the child left once it had ended (see left_behind), running or
    ended since. Returns the exit status, or a text that says it hung or
    left processes behind; either is noted, so that nothing more is
    started. limit, when given, is the run's whole time limit, for the
    message.

    The child is reaped only after that: until then its number, which is
    its group's and its session's, cannot be given to another process."""
    hung = not exited(child, timeout, stop) and not stop()
    found = [] if hung else left_behind(child.pid)
    with contextlib.suppress(OSError):
        os.killpg(child.pid, signal.SIGKILL)
    if jobs:
        kill_sessions({child.pid})
    if hung or found:
        end_left_behind(child.pid)
    status = child.wait()
    STARTED.discard(child)
    said = "hung, killed after %ds" % (limit or timeout) if hung else \
        "exited %s, but left behind: %s" % (
            status, ", ".join(what for _, what in found)) if found else None
    if said is None:
        return status
    with STARTING:
        if not HUNG:
            HUNG.append(said)
    return said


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


def leftovers_unseen():
    """Why what a command leaves outside its process group is not seen
    here, or None where it is."""
    begin()
    if not SUBREAPER:
        return "this system has no subreaper (Linux's prctl)"
    if PROC_UNUSABLE:
        return PROC_UNUSABLE
    if not os.path.exists("/proc/self/task/%d/children" % os.getpid()):
        return "this kernel's /proc does not list a process's children"
    return None


def stat_fields(pid):
    """A process's name and the fields after it in /proc's stat, or None
    once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            name, _, fields = stat.read().partition(" (")[2].rpartition(")")
    except OSError:
        return None
    return name, fields.split()


def process_stat(pid):
    """What /proc tells of a process: its name, then its state, parent,
    process group and session, or None once it is gone."""
    read = stat_fields(pid)
    if read is None:
        return None
    name, (state, parent, group, session) = read[0], read[1][:4]
    return name, state, int(parent), int(group), int(session)


def processor_seconds(pid):
    """The processor time that a process has used so far, or None once it
    is gone."""
    read = stat_fields(pid)
    if read is None:
        return None
    return (int(read[1][11]) + int(read[1][12])) / os.sysconf("SC_CLK_TCK")


def signals(pid, mask):
    """The signals in one of the masks that /proc tells of a process:
    SigBlk (held back), SigIgn (ignored) or SigCgt (caught); none once it
    is gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key, _, value = line.partition(":")
                if key == mask:
                    bits = int(value, 16)
                    return {number for number in range(1, 65) if bits >> (number - 1) & 1}
    except OSError:
        pass
    return set()


def without(*names):
    """This script's environment less the variables named, for a command
    that is not to have them."""
    return {name: value for name, value in os.environ.items() if name not in names}


def left_behind(session):
    """The processes that were given to this script and came from the run
    whose session this is (all of them, for None): those in that session,
    and those in a session of their own that no run of this script's
    leads. A process is given to the script when its parent ends before it,
    so each one, whether it runs still or has ended since, outlived the
    run it came from. Each as (pid, what it is)."""
    if PROC_UNUSABLE or not SUBREAPER:
        return []
    # Linux gives an orphan to the script's first thread, which lives as
    # long as the script does; the kernel does so before the parent is seen
    # to have ended.
    try:
        with open("/proc/self/task/%d/children" % os.getpid()) as listed:
            children = {int(pid) for pid in listed.read().split()}
    except OSError:
        return []
    with STARTING:
        runs = {started.pid for started in STARTED}
    # getsid gives 0 for init's session, which a script that init starts is
    # in, and for any session whose leader is outside this PID namespace.
    own = os.getsid(0)
    found = []
    for pid in children - runs:
        stat = process_stat(pid)
        if stat is None or stat[0] in SPARED:
            continue
        name, state, _, _, sid = stat
        if session is None or sid == session or (sid != own and sid not in runs):
            found.append((pid, "%d %s (%s)" % (pid, name,
                                               "had ended" if state == "Z" else "killed")))
    return found


def end_left_behind(session):
    """Kills and reaps what the run of this session left behind (or every
    run, for None), and what that started in turn."""
    for _ in range(100):
        found = left_behind(session)
        if not found:
            return
        for pid, _ in found:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        for pid, _ in found:
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, 0)


def deadline_after(timeout):
    """The monotonic time timeout seconds from now; none for None."""
    return time.monotonic() + (float("inf") if timeout is None else timeout)


def exited(child, timeout, stop=lambda: False):
    """Whether the child ends within timeout seconds (None: however long it
    takes), and before stop() holds; it is left unreaped."""
    deadline = deadline_after(timeout)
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


def members(sessions):
    """The processes of the sessions that have not ended, as /proc lists
    them, in one pass; none where /proc does not show this script's
    processes."""
    if PROC_UNUSABLE:
        return []
    return [int(pid) for pid in os.listdir("/proc")
            if pid.isdigit() and session_of(int(pid)) in sessions]


def signal_sessions(sessions, number):
    """Sends the signal to every process of the sessions: each leader's
    process group first, at once, then every other group of them that /proc
    shows. While runs go on in other threads, each read of /proc waits its
    turn, so the groups are not kept waiting for it."""
    for session in sessions:
        with contextlib.suppress(OSError):
            os.killpg(session, number)
    for pid in members(sessions):
        with contextlib.suppress(OSError):
            os.kill(pid, number)


def kill_sessions(sessions):
    """Kills every process of the sessions, as /proc lists them; where /proc
    does not show this script's processes, the process groups already
    killed must do."""
    for _ in range(100):
        left = members(sessions)
        if not left:
            return
        for pid in left:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.01)


def session_of(pid):
    stat = process_stat(pid)
    # A zombie is dead already, and a kill changes nothing for it.
    return None if stat is None or stat[1] == "Z" else stat[4]


class Kept:
    """The first KEPT bytes of a stream; past those, only that there were
    more."""

    def __init__(self):
        self.kept = bytearray()
        self.overflowed = False

    def add(self, chunk):
        room = KEPT - len(self.kept)
        self.kept += chunk[:room]
        if len(chunk) > room:
            self.overflowed = True

    def so_far(self, unended=False):
        """What was kept; where there was more, or the stream did not end,
        with an end that no expected output has."""
        return bytes(self.kept) + (b"[and more, not kept]" if self.overflowed else b"") \
            + (b"[the output did not end]" if unended else b"")


class Capture(threading.Thread):
    """Reads a pipe to its end, on a thread of its own, into a Kept."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe = pipe
        self.kept = Kept()
        self.start()

    @property
    def overflowed(self):
        return self.kept.overflowed

    def run(self):
        while True:
            chunk = os.read(self.pipe.fileno(), 65536)
            if not chunk:
                break
            self.kept.add(chunk)

    def so_far(self):
        return self.kept.so_far()

    def bytes(self):
        """What was kept, once the pipe has ended, or after ten seconds: a
        process that no one knows of may hold it open still. The pipe is
        closed once it has ended."""
        self.join(10)
        if self.is_alive():
            return self.kept.so_far(unended=True)
        self.pipe.close()
        return self.kept.so_far()


def bounded(command, stdin=b"", timeout=60, source=subprocess.PIPE, feeding=None,
            stdout=None, grace=3, **popen):
    """Runs a command within a time limit, and ends whatever it leaves
    behind; returns (stdout, stderr, status). Standard input is source: by
    default a pipe that carries the bytes stdin; feeding(child), when given,
    feeds it instead, on a thread of its own. Standard output goes to the
    open file stdout when given, and then none is returned; else it goes to
    a pipe, as standard error does. Of each, the first KEPT bytes are kept:
    a run that writes more is ended at once, and its status says so."""
    if source is subprocess.PIPE and feeding is None and stdout is None:
        return piped(command, stdin, timeout, grace, **popen)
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


def piped(command, data, timeout, grace, **popen):
    """bounded() for bytes on standard input and both outputs to pipes, in
    this thread alone, as most runs are: no thread of their own to start."""
    child = start(command, grace=grace, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                  stderr=subprocess.PIPE, **popen)
    out, err, writing = child.stdout.fileno(), child.stderr.fileno(), child.stdin.fileno()
    kept = {out: Kept(), err: Kept()}
    selector = selectors.DefaultSelector()
    for descriptor in (out, err):
        selector.register(descriptor, selectors.EVENT_READ)
    os.set_blocking(writing, False)
    written = [0]

    def stop_writing():
        selector.unregister(writing)
        child.stdin.close()

    if data:
        selector.register(writing, selectors.EVENT_WRITE)
    else:
        child.stdin.close()

    def pump(wait):
        for key, _ in selector.select(wait):
            if key.fd == writing:
                try:
                    written[0] += os.write(writing, data[written[0]:written[0] + 65536])
                except BlockingIOError:
                    continue
                except OSError:  # it has ended, or closed its standard input
                    written[0] = len(data)
                if written[0] >= len(data):
                    stop_writing()
                continue
            chunk = os.read(key.fd, 65536)
            if not chunk:
                selector.unregister(key.fd)
                continue
            kept[key.fd].add(chunk)

    def flooded():
        return any(stream.overflowed for stream in kept.values())

    def reading():
        return any(key.fd in (out, err) for key in selector.get_map().values())

    # Until its output ends, it ends, its time is up or it writes too much.
    deadline = deadline_after(timeout)
    while reading() and not flooded() and running(child) and time.monotonic() < deadline:
        pump(min(0.05, max(0, deadline - time.monotonic())))
    if writing in selector.get_map():
        stop_writing()
    status = end(child, max(0, deadline - time.monotonic()), limit=timeout, stop=flooded)
    if flooded():
        status = "killed: more than %d MiB of output" % (KEPT // (1024 * 1024))
    # What is left in the pipes, for ten seconds at most: a process that no
    # one knows of may hold them open still.
    ending = time.monotonic() + 10
    while reading() and time.monotonic() < ending:
        pump(max(0, ending - time.monotonic()))
    unended = reading()
    selector.close()
    child.stdout.close()
    child.stderr.close()
    return kept[out].so_far(unended), kept[err].so_far(unended), status


def feed(pipe, data, forever=False, reader=None, holder=None):
    """Writes data, or writes it again and again, until the reader stops
    reading; then closes the pipe. Given the reader, writes a byte at a time,
    each once the reader has taken the one before, so that every read it
    makes gets one byte at the most. Given the holder, keeps the pipe open,
    with nothing more, until it ends."""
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
        pipe.flush()
        while holder is not None and running(holder):
            time.sleep(0.01)
    except (BrokenPipeError, ValueError):
        pass  # ended before it read everything, as it may, or was killed
    try:
        pipe.close()
    except BrokenPipeError:
        pass


def queued(pipe):
    """The count of bytes in a pipe or a terminal that no one has read."""
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]


def in_utf8_mode():
    """Runs the script again, with the interpreter's flags, in Python's UTF-8
    mode where it is not in it, so that names are read and written as UTF-8
    whatever the locale; the stops held so far stay held across."""
    if sys.flags.utf8_mode:
        return
    flags = [flag for flag, on in [("-B", sys.flags.dont_write_bytecode),
                                   ("-S", sys.flags.no_site),
                                   ("-E", sys.flags.ignore_environment)] if on]
    os.execv(sys.executable, [sys.executable] + flags + ["-X", "utf8"] + sys.argv)


def words(arguments):
    """A script's arguments, each @FILE among them replaced by the file's
    lines, a word a line, as commands are given words that no shell may
    read as a pattern: as argparse would, but with bytes that are not UTF-8
    kept as the name's own, as the file system gives them."""
    expanded = []
    for argument in arguments:
        if argument.startswith("@"):
            with open(argument[1:], encoding="utf-8", errors="surrogateescape") as file:
                expanded += file.read().splitlines()
        else:
            expanded.append(argument)
    return expanded


def attempt(check, *args, **keywords):
    """check(*args, **keywords), or None when it would start a command once a
    run has hung or the script is being stopped."""
    try:
        return check(*args, **keywords)
    except NotRun:
        return None
