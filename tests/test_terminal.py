"""The dialogue at a real terminal: a pseudo-terminal as standard input,
output and error, typed into as a user types, and read as the screen shows it.
"""

import os
import pty
import select
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from harness import HEIGHTS, Report, differences, options, prompt, prompts

WAIT = 10.0  # seconds to wait for what must come
QUIET = 0.3  # seconds of silence that show the program is waiting
CTRL_D = b"\x04"


class Terminal:
    """The program on a pseudo-terminal; keeps everything the screen shows."""

    def __init__(self, program):
        self.master, slave = pty.openpty()
        self.child = subprocess.Popen(
            [program], stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, env=dict(os.environ, TERM="dumb"),
        )
        os.close(slave)
        self.screen = b""
        self.problems = []

    def read(self, seconds):
        """Reads whatever comes within the given time."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                return
            try:
                chunk = os.read(self.master, 4096)
            except OSError:  # the program has ended and closed the terminal
                return
            if not chunk:
                return
            self.screen += chunk

    def expect(self, text):
        """Waits until the screen ends with text, then for a quiet moment.

        The quiet moment shows that the program then waits for the user and
        that nothing more was coming.
        """
        deadline = time.monotonic() + WAIT
        while not self.screen.endswith(text) and time.monotonic() < deadline:
            self.read(0.05)
        self.read(QUIET)
        if not self.screen.endswith(text):
            self.problems.append("screen ends %r, want it to end %r"
                                 % (self.screen[-200:], text))
            return False
        if self.child.poll() is not None:
            self.problems.append("ended with %s while it should wait for input after %r"
                                 % (self.child.returncode, text))
            return False
        return True

    def type(self, text):
        os.write(self.master, text)

    def answer(self, screen, ordinals, value):
        """Types the height value(n) for each ordinal n, a line each, and
        waits for the next prompt after each. Returns the screen then."""
        for n in ordinals:
            typed = b"%d\n" % value(n)
            self.type(typed)
            screen += typed.replace(b"\n", b"\r\n")
            if n < HEIGHTS:
                screen += prompt(n + 1)
                if not self.expect(screen):
                    break
        return screen

    def finish(self, status, screen=None):
        """Waits for the end; checks its exit status and, when given, the
        whole screen. Returns the problems found."""
        try:
            got = self.child.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(self.child.pid, signal.SIGKILL)
            self.child.wait()
            got = "still running after %ds" % WAIT
        self.read(QUIET)
        os.close(self.master)
        self.problems += differences("exit status", got, status)
        if screen is not None:
            self.problems += differences("screen", self.screen, screen)
        return self.problems


def good_dialogue(program):
    """Each prompt is on the screen before the program waits for its answer."""
    terminal = Terminal(program)
    screen = prompt(1)
    if terminal.expect(screen):
        screen = terminal.answer(screen, range(1, HEIGHTS + 1), lambda n: n * 3)
    return terminal.finish(0, screen + b"igaz")


def equal_neighbours(program):
    """Equal first pair: after the last answer the program ends with nothing."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.type(b"5 5 " + b" ".join(b"%d" % n for n in range(3, HEIGHTS + 1)) + b"\n")
    line = b"5 5 " + b" ".join(b"%d" % n for n in range(3, HEIGHTS + 1)) + b"\r\n"
    return terminal.finish(0, prompt(1) + line + prompts(HEIGHTS)[len(prompt(1)):])


def several_on_a_line(program):
    """Answers typed ahead on one line are taken without waiting."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.type(b"1 2 3\n")
    terminal.expect(prompt(1) + b"1 2 3\r\n" + prompt(2) + prompt(3) + prompt(4))
    terminal.type(CTRL_D)
    return terminal.finish(1)


def bad_entries_are_asked_again(program):
    """A bad entry gets its message, and the same height is asked again."""
    terminal = Terminal(program)
    screen = prompt(1)
    terminal.expect(screen)
    steps = [
        (b"10\n", b"10\r\n" + prompt(2)),
        (b"abc\n", b'abc\r\nhiba: az 2. magassag nem szam: "abc"\r\n' + prompt(2)),
        # The rest of a line with a bad entry is dropped: 7 is not taken.
        (b"3,5 7\n", b'3,5 7\r\nhiba: az 2. magassag nem szam: "3,5"'
                     b" (tizedesjel: pont, peldaul 3.5)\r\n" + prompt(2)),
        (b"1e39\n", b'1e39\r\nhiba: az 2. magassag tul nagy: "1e39"\r\n' + prompt(2)),
        (b"\x1b[2J\n", b'^[[2J\r\nhiba: az 2. magassag nem szam: "\\x1B[2J"\r\n'
                       + prompt(2)),
        (b"9" * 1001 + b"\n", b"9" * 1001 + b"\r\nhiba: az 2. magassag tul hosszu\r\n"
                               + prompt(2)),
        (b"20\n", b"20\r\n" + prompt(3)),
    ]
    for typed, shown in steps:
        terminal.type(typed)
        screen += shown
        if not terminal.expect(screen):
            break
    screen = terminal.answer(screen, range(3, HEIGHTS + 1), lambda n: n * 10)
    return terminal.finish(0, screen + b"igaz")


def end_of_input(program):
    """Ctrl-D at an empty line ends the run with the end-of-input error."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.type(b"4\n")
    terminal.expect(prompt(1) + b"4\r\n" + prompt(2))
    terminal.type(CTRL_D)
    return terminal.finish(1, prompt(1) + b"4\r\n" + prompt(2)
                           + b"hiba: a bemenet veget ert az 2. magassag elott\r\n")


def end_of_input_after_bad_entry(program):
    """An entry ended by Ctrl-D is judged, and the end is not asked for twice."""
    terminal = Terminal(program)
    terminal.expect(prompt(1))
    terminal.type(b"abc" + CTRL_D)
    terminal.read(QUIET)
    terminal.type(CTRL_D)
    return terminal.finish(1, prompt(1) + b'abchiba: az 1. magassag nem szam: "abc"\r\n'
                           + prompt(1)
                           + b"hiba: a bemenet veget ert az 1. magassag elott\r\n")


def main():
    args = options(__doc__).parse_args()
    report = Report()
    checks = [good_dialogue, equal_neighbours, several_on_a_line,
              bad_entries_are_asked_again, end_of_input, end_of_input_after_bad_entry]
    # Each on a terminal of its own, side by side: most of the time is waiting.
    with ThreadPoolExecutor(max_workers=len(checks)) as pool:
        results = list(pool.map(lambda check: check(args.program), checks))
    for check, problems in zip(checks, results):
        report.check(check.__doc__.splitlines()[0], problems)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
