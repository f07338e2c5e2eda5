"""The dialogue at a real terminal: a pseudo-terminal as standard input,
output and error, typed into as a user types, and read as the screen shows it.

The Windows program runs under Wine, which puts a console of its own between
the terminal and the program and draws the console's screen with VT100
sequences. So what the tests compare is the screen as a small model of the
terminal shows it, the same on both platforms; what a user types differs, and
is the platform's data (KEYS).
"""

import hold_stops  # noqa: F401 (first)

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from concurrent.futures import ThreadPoolExecutor

from harness import ENDED as END
from harness import (COMMA_HINT, HEIGHTS, NOT_A_NUMBER, TOO_BIG, TOO_LONG, TWENTY,
                     UNREADABLE, Program, Report, differences, limited, only, options,
                     prompts, skip)
from harness import prompt_text as prompt
from supervise import (KEPT, PROC_UNUSABLE, Capture, attempt, end, process_stat,
                       processor_seconds, queued, running, start)

WAIT = 10.0  # seconds to wait for what must come
QUIET = 0.3  # seconds of silence that show the program is waiting, under Wine
ROWS, COLUMNS = 200, 2000  # room for a whole run, with no wrapping or scrolling


class Keys:
    """What a user types at one platform's terminal, and how it shows."""

    def __init__(self, enter, end, end_shown, suspend_key, typed_escapes, raw,
                 seen_waiting):
        self.enter = enter  # the Enter key
        self.end = end  # the keys that end the input at the start of a line
        self.end_shown = end_shown  # what the screen shows of them
        self.suspend_key = suspend_key  # whether the terminal keeps Ctrl-Z
        self.typed_escapes = typed_escapes  # whether ESC typed reaches the program
        self.raw = raw  # whether the program's side sets the terminal raw
        # Whether the system shows when the program sleeps in its read; where
        # it does not, a quiet spell must serve.
        self.seen_waiting = seen_waiting


KEYS = {
    # The line discipline: Enter is a LF; Ctrl-D at the start of a line ends
    # the input and is not shown.
    "linux": Keys(enter=b"\n", end=b"\x04", end_shown="", suspend_key=True,
                  typed_escapes=True, raw=False, seen_waiting=True),
    # Wine's console reads the keys raw: Enter is a CR, and Ctrl-Z then Enter
    # ends the input, shown as ^Z. The terminal must pass Ctrl-Z on instead
    # of taking it as its suspend key. Escape sequences typed are the
    # console's own. Until the console has set the terminal raw, Enter
    # would still arrive as a LF: type only once it has. The process that
    # reads the terminal is Wine's console, not the program.
    "windows": Keys(enter=b"\r", end=b"\x1a\r", end_shown="^Z\n", suspend_key=False,
                    typed_escapes=False, raw=True, seen_waiting=False),
}


# The screen.

CONTROL_SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([@-~])")
OPERATING_SYSTEM_COMMAND = re.compile(rb"\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)")


def screen_text(drawn):
    """What a terminal that was sent the bytes drawn shows, as text: every
    row up to the cursor's, and the cursor's row up to the cursor, so that a
    prompt's trailing space counts however it was drawn."""
    rows = [[]]
    row = column = 0

    def put(character):
        line = rows[row]
        line.extend(" " * (column + 1 - len(line)))
        line[column] = character

    k = 0
    while k < len(drawn):
        byte = drawn[k]
        if byte == 0x1B:
            found = CONTROL_SEQUENCE.match(drawn, k) or \
                OPERATING_SYSTEM_COMMAND.match(drawn, k)
            if not found:
                break  # not all there yet
            k = found.end()
            if found.re is not CONTROL_SEQUENCE:
                continue
            parameters, final = found.group(1).decode(), chr(found.group(2)[0])
            if parameters.startswith("?"):
                continue  # modes: the cursor shown or hidden
            numbers = [int(n) if n else 0 for n in parameters.split(";")]
            count = max(numbers[0], 1)
            if final == "C":
                column += count
            elif final == "D":
                column = max(column - count, 0)
            elif final == "A":
                row = max(row - count, 0)
            elif final == "B":
                row += count
            elif final == "G":
                column = count - 1
            elif final in "Hf":
                row = max(numbers[0], 1) - 1
                column = max(numbers[1] if len(numbers) > 1 else 1, 1) - 1
            elif final == "K":
                line = rows[row] if row < len(rows) else []
                if numbers[0] == 0:
                    del line[column:]
                elif numbers[0] == 2:
                    line.clear()
            elif final == "J" and numbers[0] == 2:
                rows = [[] for _ in rows]
            while len(rows) <= row:
                rows.append([])
            continue
        k += 1
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row += 1
            while len(rows) <= row:
                rows.append([])
        elif byte == 0x08:
            column = max(column - 1, 0)
        elif byte >= 0x20:
            put(chr(byte))
            column += 1
    cursor_line = "".join(rows[row])[:column].ljust(column)
    return "\n".join(["".join(line).rstrip() for line in rows[:row]] + [cursor_line])


# The program on a terminal.

class Terminal:
    """The program with a pseudo-terminal as its standard input, output and
    error, or some of them; keeps everything the terminal is sent."""

    def __init__(self, program, stdin=None, stdout=None, stderr=None, limits=(),
                 modes=None, only_controlling=False, keep=False):
        """modes, when given, changes the terminal's attributes (a list as
        termios has them) before the program starts. With only_controlling,
        the terminal is the program's controlling terminal, its /dev/tty, and
        none of its streams. With keep, self.kept is a descriptor of the
        terminal as the program's streams have it, for its modes and flags."""
        self.keys = KEYS[program.platform]
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        attributes = termios.tcgetattr(slave)
        if not self.keys.suspend_key:
            attributes[6][termios.VSUSP] = 0  # disabled, as stty susp undef
        if modes:
            modes(attributes)
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.slave_name = os.ttyname(slave)
        command = list(program.command)
        passed = ()
        if only_controlling:
            limits = ["--controlling-terminal-from", str(slave)] + list(limits)
            passed = (slave,)
        if limits:
            command = limited(limits, command)
        self.child = start(
            command,
            stdin=slave if stdin is None else stdin,
            stdout=slave if stdout is None else stdout,
            stderr=slave if stderr is None else stderr,
            env=dict(os.environ, TERM="xterm" if program.windows else "dumb"),
            pass_fds=passed,
        )
        self.kept = slave if keep else None
        if not keep:
            os.close(slave)
        self.sinks = [stream for stream in (stdout, stderr) if isinstance(stream, Sink)]
        for sink in self.sinks:
            sink.started()
        self.drawn = b""
        self.terminal_flooded = False
        self.problems = []

    def screen(self):
        return screen_text(self.drawn)

    def read(self, seconds):
        """Reads whatever comes within the given time."""
        deadline = time.monotonic() + seconds
        while not self.flooded:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                return
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the program has ended and closed the terminal
                return
            if not chunk:
                return
            self.keep(chunk)

    def keep(self, chunk):
        """Keeps what the terminal was sent, up to KEPT bytes; past those, the
        terminal is flooded, and what comes then is not read."""
        self.drawn += chunk[:KEPT - len(self.drawn)]
        if len(self.drawn) >= KEPT and not self.terminal_flooded:
            self.terminal_flooded = True
            self.problems.append("more than %d MiB sent to the terminal"
                                 % (KEPT // (1024 * 1024)))

    @property
    def flooded(self):
        """Whether more came to the terminal, or to a pipe of the program's,
        than is kept; the run is then ended."""
        return self.terminal_flooded or any(sink.capture.overflowed
                                            for sink in self.sinks)

    def read_sent(self):
        """Reads all that the terminal has been sent so far, without waiting
        for more: a read that finds nothing has first taken in what the
        other side wrote."""
        blocking = os.get_blocking(self.master)
        os.set_blocking(self.master, False)
        try:
            while True:
                chunk = os.read(self.master, 65536)
                if not chunk or self.flooded:
                    break
                self.keep(chunk)
        except OSError:  # nothing more now, or the program has closed it
            pass
        finally:
            os.set_blocking(self.master, blocking)

    def idle(self):
        """Waits until the program waits for what the user types next, and
        reads all it wrote before. Where the system shows it, that is when
        it sleeps in its read with nothing typed left for it; elsewhere,
        when the terminal has been quiet for a while."""
        if not self.keys.seen_waiting:
            self.read(QUIET)
        elif self.waiting_in_read():
            self.read_sent()

    def settle(self, condition):
        """Reads what the terminal is sent until condition holds or the
        program ends; then, while it runs, until it waits for the user."""
        until(lambda: condition() or self.flooded or not running(self.child),
              lambda: self.read(0.05))
        if running(self.child):
            self.idle()
        else:
            self.read(QUIET)

    def expect(self, text):
        """Waits until the screen shows text and the program waits for the
        user; then nothing more may have come."""
        self.settle(lambda: self.screen() == text)
        if self.screen() != text:
            self.problems.append("screen shows\n%s\nwant\n%s"
                                 % (shown(self.screen()), shown(text)))
            return False
        if not running(self.child):
            self.problems.append("ended while it should wait for input after %r"
                                 % text[-200:])
            return False
        return True

    def type(self, text):
        os.write(self.master, text)

    def ready(self):
        """Waits until the terminal is as the program's side reads it, for
        when no prompt on the screen tells."""
        if self.keys.raw:
            until(lambda: not termios.tcgetattr(self.master)[3] & termios.ICANON)

    def wait_for(self, sink, content):
        """Waits until a Sink that the program writes to holds content and the
        program waits for the user; says what it holds otherwise."""
        self.settle(lambda: sink.so_far() == content)
        if sink.so_far() != content:
            self.problems.append("the pipe holds %r, want %r"
                                 % (sink.so_far()[-200:], content[-200:]))
            return False
        return True

    def waiting_in_read(self):
        """Waits until the program has taken all that was typed and sleeps in
        its next read: the only place where it sleeps. Linux only."""
        probe = os.open(self.slave_name, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            # A poll of the terminal first hands the line discipline what was
            # typed and is still on its way; only then does the count of
            # bytes not read tell.
            if until(lambda: not running(self.child) or (
                    not select.select([probe], [], [], 0)[0] and queued(probe) == 0
                    and process_state(self.child.pid) == "S")):
                if running(self.child):
                    return True
                seen = "it had ended"
            else:
                seen = "its state stayed %s, with %d bytes typed and not read" % (
                    process_state(self.child.pid), queued(probe))
        finally:
            os.close(probe)
        self.problems.append("the program did not come to wait in its read: " + seen)
        return False

    def enter(self, text=b""):
        """Types text, then Enter."""
        self.type(text + self.keys.enter)

    def answer(self, screen, ordinals, value):
        """Types the height value(n) for each ordinal n, a line each, and
        waits for the next prompt after each. Returns the screen then."""
        for n in ordinals:
            typed = b"%d" % value(n)
            self.enter(typed)
            screen += typed.decode() + "\n"
            if n < HEIGHTS:
                screen += prompt(n + 1)
                if not self.expect(screen):
                    break
        return screen

    def hang_up(self):
        """Closes the terminal's other side, as a modem or window that goes."""
        os.close(self.master)
        self.master = os.open(os.devnull, os.O_RDONLY)  # for finish to close

    def end_input(self, screen):
        """Types the keys that end the input; returns the screen then."""
        self.type(self.keys.end)
        return screen + self.keys.end_shown

    def finish(self, status, screen=None, then=None):
        """Waits for the end; checks its exit status and, when given, the
        whole screen; calls then(), when given, while the terminal is still
        there. Returns the problems found."""
        got = end(self.child, WAIT, jobs=True, stop=lambda: self.flooded)
        self.read(QUIET)
        if then:
            then()
        if self.kept is not None:
            os.close(self.kept)
        os.close(self.master)
        self.problems += differences("exit status", got, status)
        if screen is not None and self.screen() != screen:
            self.problems.append("screen shows\n%s\nwant\n%s"
                                 % (shown(self.screen()), shown(screen)))
        return self.problems


def shown(screen):
    return "\n".join("    | " + line for line in screen[-3000:].split("\n"))


def until(condition, pause=lambda: time.sleep(0.01)):
    """Calls pause until condition holds, for WAIT seconds at most; returns
    whether it held."""
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() >= deadline:
            return False
        pause()
    return True


class Sink:
    """A pipe for standard output or error away from the terminal, read as it
    comes; of what comes, the first KEPT bytes are kept."""

    def __init__(self):
        reading, self.writing = os.pipe()
        self.capture = Capture(os.fdopen(reading, "rb"))

    def fileno(self):
        return self.writing

    def started(self):
        """Closes this side's end of the pipe, once the program has its own."""
        if self.writing is not None:
            os.close(self.writing)
            self.writing = None

    def so_far(self):
        return self.capture.so_far()

    def whole(self):
        """All that came, read to the pipe's end: once the program has ended
        and its session is killed, nothing else can hold it."""
        return self.capture.bytes()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.started()
        self.capture.bytes()


def process_state(pid):
    """R running, S sleeping, T stopped, and so on, as /proc tells; None
    once the process is gone."""
    stat = process_stat(pid)
    return stat and stat[1]


def message(text):
    return text + "\n"


def not_a_number(n, entry):
    return message(NOT_A_NUMBER % (n, '"%s"' % entry))


# The checks, one table for both platforms: each takes the program and
# returns the problems it found.

def good_dialogue(program):
    """Each prompt is on the screen before the program waits for its answer."""
    terminal = Terminal(program)
    screen = prompt(1)
    if terminal.expect(screen):
        screen = terminal.answer(screen, range(1, HEIGHTS + 1), lambda n: n * 3)
    return terminal.finish(0, screen + "igaz")


def equal_neighbours(program):
    """Equal first pair: after the last answer the program ends with nothing."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    line = "5 5 " + " ".join("%d" % n for n in range(3, HEIGHTS + 1))
    terminal.enter(line.encode())
    return terminal.finish(0, prompt(1) + line + "\n"
                           + prompts(HEIGHTS)[len(prompt(1)):].decode())


def several_on_a_line(program):
    """Answers typed ahead on one line are taken without waiting."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.enter(b"1 2 3")
    screen = prompt(1) + "1 2 3\n" + prompt(2) + prompt(3) + prompt(4)
    terminal.expect(screen)
    screen = terminal.end_input(screen)
    return terminal.finish(1, screen + message(END % 4))


def bad_entries_are_asked_again(program):
    """A bad entry gets its message, and the same height is asked again."""
    terminal = Terminal(program)
    screen = prompt(1)
    terminal.expect(screen)
    steps = [
        ("10", prompt(2)),
        ("abc", not_a_number(2, "abc") + prompt(2)),
        # The rest of a line with a bad entry is dropped: 7 is not taken.
        ("3,5 7", message(NOT_A_NUMBER % (2, '"3,5"') + COMMA_HINT) + prompt(2)),
        ("1e39", message(TOO_BIG % (2, '"1e39"')) + prompt(2)),
        ('"\\', not_a_number(2, '\\"\\\\') + prompt(2)),
        ("9" * 1001, message(TOO_LONG % 2) + prompt(2)),
        ("20", prompt(3)),
    ]
    if terminal.keys.typed_escapes:
        # The terminal echoes ESC as ^[; the message shows it escaped.
        steps.insert(1, ("\x1b[2J", not_a_number(2, "\\x1B[2J") + prompt(2)))
    for typed, then in steps:
        terminal.enter(typed.encode())
        screen += typed.replace("\x1b", "^[") + "\n" + then
        if not terminal.expect(screen):
            break
    screen = terminal.answer(screen, range(3, HEIGHTS + 1), lambda n: n * 10)
    return terminal.finish(0, screen + "igaz")


def end_of_input(program):
    """The end of input at the start of a line ends the run with its error."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.enter(b"4")
    screen = prompt(1) + "4\n" + prompt(2)
    terminal.expect(screen)
    screen = terminal.end_input(screen)
    return terminal.finish(1, screen + message(END % 2))


def bad_entry_then_end(program, typed, echoed, shown):
    """Types a bad entry and Enter, waits for the prompt again, then ends the
    input."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.enter(typed)
    screen = prompt(1) + echoed + "\n" + not_a_number(1, shown) + prompt(1)
    terminal.expect(screen)
    screen = terminal.end_input(screen)
    return terminal.finish(1, screen + message(END % 1))


def end_of_input_at_once(program):
    """The end of input as the very first key ends the run at once, with its
    error."""
    terminal = Terminal(program)
    screen = prompt(1)
    terminal.expect(screen)
    screen = terminal.end_input(screen)
    return terminal.finish(1, screen + message(END % 1))


def end_of_input_after_bad_entry(program):
    """The end of input after a bad entry ends the run as well."""
    return bad_entry_then_end(program, b"abc", "abc", "abc")


def ctrl_d_ends_an_unfinished_entry(program):
    """Ctrl-D after text hands it over; a second one ends the entry, which is
    judged, and the end is not asked for twice."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.type(b"abc\x04")
    terminal.idle()
    terminal.type(b"\x04")
    return terminal.finish(1, prompt(1) + "abc" + not_a_number(1, "abc") + prompt(1)
                           + message(END % 1))


def ctrl_d_in_mid_line_after_bad_entry(program):
    """After a bad entry handed over by Ctrl-D in mid-line, the prompt comes
    back at once, and the rest of that line is dropped whole: none of it
    becomes part of the height typed next."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.type(b"x 5\x04")
    screen = prompt(1) + "x 5" + not_a_number(1, "x") + prompt(1)
    if terminal.expect(screen):
        # 7 and then 57: were the 5 kept, the first would be 57 as well.
        screen = terminal.answer(screen, range(1, HEIGHTS + 1),
                                 lambda n: {1: 7, 2: 57}.get(n, n * 10))
    return terminal.finish(0, screen + "igaz")


def keys_as_typed(attributes):
    """stty -icanon -icrnl -echo, VMIN 1: each key is handed over as it is
    typed, and Enter arrives as the CR it sends."""
    attributes[0] &= ~termios.ICRNL
    attributes[3] &= ~(termios.ICANON | termios.ECHO)
    attributes[6][termios.VMIN], attributes[6][termios.VTIME] = 1, 0


def carriage_return_ends_a_dropped_line(program):
    """At a terminal that hands Enter over as CR, unchanged and at once
    (stty -icanon -icrnl), the CR ends the line that a bad entry drops:
    the heights typed on the lines after it, in the same read, are taken."""
    terminal = Terminal(program, modes=keys_as_typed)
    screen = prompt(1)
    terminal.expect(screen)
    terminal.type(b"x\r5\r6\r")
    screen += not_a_number(1, "x") + prompt(1) + prompt(2) + prompt(3)
    if terminal.expect(screen):
        for n in range(3, HEIGHTS + 1):
            terminal.type(b"%d\r" % (n + 4))
            if n < HEIGHTS:
                screen += prompt(n + 1)
                if not terminal.expect(screen):
                    break
    return terminal.finish(0, screen + "igaz")


# Lines with a bad entry first, typed where keys are handed over as they
# come: each is dropped to its end, however long it is and however it comes,
# and the heights on it are not taken. (name, line, its end, whether it is
# typed a key at a time, each once the program waits for it)
LONG_LINE = b"abc" + b" " * 9000 + b" ".join(b"%d" % n for n in range(1, HEIGHTS + 1))
LINES_AS_TYPED = [
    ("long_line_ended_by_cr_as_typed", LONG_LINE, b"\r", False),
    ("long_line_ended_by_lf_as_typed", LONG_LINE, b"\n", False),
    ("many_bad_entries_on_a_line_as_typed", b" ".join([b"x"] * 6000), b"\n", False),
    ("bad_line_typed_a_key_at_a_time", b"abc 5 6 7", b"\r", True),
]


def dropped_as_typed(name, line, end, by_key):
    def check(program):
        with Sink() as out, Sink() as errors:
            terminal = Terminal(program, stdout=out, stderr=errors, modes=keys_as_typed)
            terminal.wait_for(out, prompts(1))
            for piece in [line[k:k + 1] for k in range(len(line))] if by_key else [line]:
                terminal.type(piece)
                if by_key:
                    terminal.waiting_in_read()
            terminal.type(end)
            if terminal.wait_for(out, prompts(1) * 2):
                terminal.type(b" ".join(b"%d" % (3 * n) for n in range(1, HEIGHTS + 1))
                              + end)
            problems = terminal.finish(0)
        bad = line.split()[0].decode()
        return problems + differences("standard output", out.whole(),
                                      prompts(1) + prompts(HEIGHTS) + b"igaz") \
            + differences("standard error", errors.whole(),
                          program.line(NOT_A_NUMBER % (1, '"%s"' % bad)))
    check.__name__ = name
    return check


def hang_up_in_a_dropped_line(output_to_a_pipe):
    """A hang-up while the program reads the rest of a line that a bad entry
    drops, where keys are handed over as they are typed, with SIGHUP
    ignored, is a read error: the run ends with the input's message, and
    asks for nothing again."""
    def check(program):
        with Sink() as out, Sink() as errors:
            terminal = Terminal(program, stdout=out if output_to_a_pipe else None,
                                stderr=errors, modes=keys_as_typed,
                                limits=["--ignore", "SIGHUP"])
            if output_to_a_pipe:
                terminal.wait_for(out, prompts(1))
            else:
                terminal.expect(prompt(1))
            terminal.type(b"abc 5")
            terminal.waiting_in_read()  # for the rest of the line
            terminal.hang_up()
            problems = terminal.finish(1)
        if output_to_a_pipe:
            problems += differences("standard output", out.whole(), prompts(1))
        return problems + differences("standard error", errors.whole(),
                                      program.line(NOT_A_NUMBER % (1, '"abc"'))
                                      + program.line(UNREADABLE))
    check.__name__ = "hang_up_in_a_dropped_line" + (
        "_with_output_to_a_pipe" if output_to_a_pipe else "")
    return check


PAUSE = 0.6  # seconds without a key, more than a read waits at "time 5"


def pauses_are_no_end(vtime):
    """Where keys are handed over as typed and a read gives up after vtime
    tenths of a second (stty -icanon min 0 time N), at once for 0, a read
    that returns nothing is no end of input: the program waits, using no
    processor time, at a prompt and for the rest of a dropped line, and the
    rest of that line, typed after a pause, is dropped."""
    def modes(attributes):
        keys_as_typed(attributes)
        attributes[6][termios.VMIN], attributes[6][termios.VTIME] = 0, vtime

    def check(program):
        with Sink() as out, Sink() as errors:
            terminal = Terminal(program, stdout=out, stderr=errors, modes=modes)
            terminal.wait_for(out, prompts(1))
            problems = []
            for typed in [b"abc 5", b" 6 7\r"]:  # after a pause at the prompt, then in the line
                time.sleep(PAUSE)
                if not running(terminal.child):
                    break
                terminal.type(typed)
                terminal.waiting_in_read()
            if running(terminal.child):
                used = processor_seconds(terminal.child.pid) or 0
                if used > PAUSE / 3:
                    problems.append("it used %.2f s of processor time in %.1f s of pauses"
                                    % (used, 2 * PAUSE))
            if terminal.wait_for(out, prompts(1) * 2):
                terminal.type(b" ".join(b"%d" % (3 * n) for n in range(1, HEIGHTS + 1))
                              + b"\r")
            problems += terminal.finish(0)
        return problems + differences("standard output", out.whole(),
                                      prompts(1) + prompts(HEIGHTS) + b"igaz") \
            + differences("standard error", errors.whole(),
                          program.line(NOT_A_NUMBER % (1, '"abc"')))
    check.__name__ = "pauses_are_no_end_of_input_at_time_%d" % vtime
    return check


def told_at_its_1001st_character(as_typed):
    """An entry of 1,001 characters with nothing after them yet is told too
    long as soon as they are read: typed where keys are handed over as
    typed, or handed over by Ctrl-D at a terminal in its usual mode."""
    def check(program):
        with Sink() as out, Sink() as errors:
            terminal = Terminal(program, stdout=out, stderr=errors,
                                modes=keys_as_typed if as_typed else None)
            terminal.wait_for(out, prompts(1))
            terminal.type(b"9" * 1001 + (b"" if as_typed else b"\x04"))
            if terminal.wait_for(errors, program.line(TOO_LONG % 1)):
                end = b"\r" if as_typed else b"\n"
                terminal.type(end)
                if terminal.wait_for(out, prompts(1) * 2):
                    terminal.type(TWENTY + end)
            problems = terminal.finish(0)
        return problems + differences("standard output", out.whole(),
                                      prompts(1) + prompts(HEIGHTS) + b"igaz")
    check.__name__ = "told_at_its_1001st_character" + ("_as_typed" if as_typed else "")
    return check


def as_found(modes):
    """The program leaves the terminal as it found it: its modes, and the
    flags of the file description its streams share, after a bad entry
    asked again and a whole run, with the terminal in its usual mode or
    handing keys over as typed."""
    def check(program):
        with Sink() as out:
            terminal = Terminal(program, stdout=out, modes=modes, keep=True)
            found = (termios.tcgetattr(terminal.kept),
                     fcntl.fcntl(terminal.kept, fcntl.F_GETFL))
            end = b"\r" if modes else b"\n"
            terminal.wait_for(out, prompts(1))
            terminal.type(b"abc" + end)
            if terminal.wait_for(out, prompts(1) * 2):
                terminal.type(TWENTY + end)
            left = []
            problems = terminal.finish(0, then=lambda: left.extend([
                termios.tcgetattr(terminal.kept),
                fcntl.fcntl(terminal.kept, fcntl.F_GETFL)]))
        return problems + differences("the terminal's modes", left[:1], [found[0]]) \
            + differences("the flags of its descriptor", left[1:], [found[1]])
    check.__name__ = "leaves_the_terminal_as_found" + ("_as_typed" if modes else "")
    return check


def only_through_its_streams(program):
    """With its streams away from its controlling terminal, the program
    writes nothing there, by /dev/tty or otherwise."""
    with Sink() as out, Sink() as errors:
        terminal = Terminal(program, stdin=subprocess.PIPE, stdout=out, stderr=errors,
                            only_controlling=True)
        terminal.child.stdin.write(b"abc\n")
        terminal.child.stdin.close()
        problems = terminal.finish(1, "")
    return problems + differences("standard output", out.whole(), prompts(1)) \
        + differences("standard error", errors.whole(),
                      program.line(NOT_A_NUMBER % (1, '"abc"')))


def ctrl_d_is_a_character(program):
    """Under a Windows console Ctrl-D is a character like any other."""
    return bad_entry_then_end(program, b"5\x04", "5^D", "5\\x04")


def long_line_after_bad_entry(program):
    """A bad entry on a line longer than one read of the program: the whole
    line is dropped, and the heights at its end are not taken."""
    with Sink() as out, Sink() as errors:
        terminal = Terminal(program, stdout=out, stderr=errors)
        terminal.ready()
        terminal.enter(b"abc" + b" " * 9000 + b" ".join(b"%d" % n
                                                          for n in range(1, 21)))
        if terminal.wait_for(out, prompts(1) * 2):
            terminal.type(terminal.keys.end)
        problems = terminal.finish(1)
        return problems + differences("standard output", out.whole(),
                                      prompts(1) * 2) \
            + differences("standard error", errors.whole(),
                          program.line(NOT_A_NUMBER % (1, '"abc"'))
                          + program.line(END % 1))


def hang_up(program):
    """A terminal that hangs up while the program waits for it, with SIGHUP
    ignored, is a read error: what was written stays, and the run ends with
    its message."""
    with Sink() as errors:
        terminal = Terminal(program, stderr=errors, limits=["--ignore", "SIGHUP"])
        terminal.expect(prompt(1))
        terminal.hang_up()
        problems = terminal.finish(1)
        return problems + differences("standard error", errors.whole(),
                                      program.line(UNREADABLE))


def hang_up_kills(program):
    """A terminal that hangs up while the program waits for it, as its
    controlling terminal, ends it with SIGHUP, as it ends any program."""
    with Sink() as errors:
        terminal = Terminal(program, stderr=errors, limits=["--controlling-terminal"])
        terminal.expect(prompt(1))
        terminal.hang_up()
        return terminal.finish(-signal.SIGHUP) \
            + differences("standard error", errors.whole(), b"")


def hang_up_in_mid_entry(program):
    """A hang-up that cuts the last entry short is a read error, not a
    height: no verdict, and the run fails."""
    with Sink() as out, Sink() as errors:
        terminal = Terminal(program, stdout=out, stderr=errors,
                            limits=["--ignore", "SIGHUP"])
        terminal.enter(" ".join("%d" % n for n in range(1, HEIGHTS)).encode())
        terminal.wait_for(out, prompts(HEIGHTS))
        terminal.type(b"20\x04")  # handed over without a line end
        terminal.waiting_in_read()  # for the rest of the entry
        terminal.hang_up()
        problems = terminal.finish(1)
        return problems + differences("standard output", out.whole(),
                                      prompts(HEIGHTS)) \
            + differences("standard error", errors.whole(), program.line(UNREADABLE))


def stop_hang_up_and_go_on(program, out=None):
    """Stops the program while it waits for the first height, hangs up, and
    lets it go on, with SIGHUP ignored and standard output on the terminal
    or to the Sink out. Its read then finds what looks like the end of
    input."""
    with Sink() as errors:
        terminal = Terminal(program, stdout=out, stderr=errors,
                            limits=["--ignore", "SIGHUP"])
        if out is None:
            terminal.expect(prompt(1))
        else:
            terminal.wait_for(out, prompts(1))
        os.kill(terminal.child.pid, signal.SIGSTOP)
        until(lambda: process_state(terminal.child.pid) == "T")
        terminal.hang_up()
        os.kill(terminal.child.pid, signal.SIGCONT)
        problems = terminal.finish(1)
        return problems + differences("standard error", errors.whole(),
                                      program.line(UNREADABLE))


def hang_up_while_stopped(program):
    """A terminal that hangs up while the program is stopped, as when a window
    is closed on a job stopped by Ctrl-Z, is a read error as well, though the
    read after it finds what looks like the end of input."""
    return stop_hang_up_and_go_on(program)


def hang_up_while_stopped_with_output_to_a_pipe(program):
    """A hang-up is told by standard input: with standard output to a pipe, a
    hang-up while stopped is a read error all the same."""
    with Sink() as out:
        return stop_hang_up_and_go_on(program, out) \
            + differences("standard output", out.whole(), prompts(1))


def background_job(program):
    """A background job that reads its terminal with SIGTTIN ignored gets a
    read error: the run ends with its message."""
    with Sink() as out, Sink() as errors:
        terminal = Terminal(program, stdout=out, stderr=errors,
                            limits=["--ignore", "SIGTTIN", "--background-job"])
        problems = terminal.finish(1)
        return problems + differences("standard output", out.whole(), prompts(1)) \
            + differences("standard error", errors.whole(), program.line(UNREADABLE))


def terminal_in_pipe_out(program):
    """A terminal on standard input decides: with standard output to a pipe,
    a bad entry is still asked again."""
    with Sink() as out:
        terminal = Terminal(program, stdout=out)
        terminal.ready()
        terminal.enter(b"abc")
        screen = "abc\n" + not_a_number(1, "abc")
        terminal.expect(screen)
        line = " ".join("%d" % n for n in range(1, HEIGHTS + 1))
        terminal.enter(line.encode())
        problems = terminal.finish(0, screen + line + "\n")
        return problems + differences("standard output", out.whole(),
                                      prompts(1) + prompts(HEIGHTS) + b"igaz")


def pipe_in_terminal_out(program):
    """A pipe on standard input decides: with standard output on a terminal,
    the first bad entry still ends the run."""
    terminal = Terminal(program, stdin=subprocess.PIPE)
    terminal.child.stdin.write(b"1 abc 3\n")
    terminal.child.stdin.close()
    return terminal.finish(1, prompt(1) + prompt(2) + not_a_number(2, "abc"))


BOTH = [good_dialogue, equal_neighbours, several_on_a_line, bad_entries_are_asked_again,
        end_of_input, end_of_input_at_once, end_of_input_after_bad_entry, hang_up,
        terminal_in_pipe_out, pipe_in_terminal_out]
ONLY = {
    "linux": [ctrl_d_ends_an_unfinished_entry, ctrl_d_in_mid_line_after_bad_entry,
              carriage_return_ends_a_dropped_line, hang_up_kills, hang_up_in_mid_entry,
              hang_up_while_stopped, hang_up_while_stopped_with_output_to_a_pipe,
              background_job]
    + [dropped_as_typed(*line) for line in LINES_AS_TYPED]
    + [hang_up_in_a_dropped_line(to_pipe) for to_pipe in (False, True)]
    + [pauses_are_no_end(vtime) for vtime in (5, 0)]
    + [told_at_its_1001st_character(as_typed) for as_typed in (True, False)]
    + [as_found(modes) for modes in (None, keys_as_typed)] + [only_through_its_streams],
    "windows": [ctrl_d_is_a_character, long_line_after_bad_entry],
}


def main():
    parser = options(__doc__, single="check")
    parser.add_argument("--rounds", type=int, default=1,
                        help="run every check this many times")
    args = parser.parse_args()
    program = Program(args)
    try:
        for descriptor in pty.openpty():
            os.close(descriptor)
    except OSError as error:
        skip("no pseudo-terminal can be opened here (%s): mount devpts on /dev/pts, "
             "with /dev/ptmx linked to /dev/pts/ptmx, as a chroot needs" % error)
    if KEYS[program.platform].seen_waiting and PROC_UNUSABLE:
        skip("%s, and it shows when the program waits in its read: mount proc on "
             "/proc, as a chroot or a PID namespace of its own needs" % PROC_UNUSABLE)
    report = Report()
    checks = only(args.only, BOTH + ONLY[program.platform],
                  lambda check: check.__name__)
    checks *= args.rounds
    # Each on a terminal of its own, side by side: most of the time is waiting.
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda check: attempt(check, program), checks))
    for check, problems in zip(checks, results):
        report.check(check.__name__, problems)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
