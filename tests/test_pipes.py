"""The program driven through pipes and files, as a script would drive it.

Every case compares the exact bytes on standard output, the exit status and
the exact standard error.
"""

import hold_stops  # noqa: F401 (first)

import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from harness import (BYTE_ORDER_MARK, COMMA_HINT, DISTINCT, ENDED, HEIGHTS,
                     NOT_A_NUMBER, STDIN_KINDS, TOO_BIG, TOO_LONG, UNREADABLE,
                     UNWRITABLE, Program, Report, differences, numbers, only, options,
                     prompts, skip)
import supervise
from supervise import attempt

MIB = 1024 * 1024
FOREIGN_LOCALE = "hu_HU.UTF-8"


def words(*entries):
    return " ".join(entries).encode()


def distinct_with(position, entry):
    """Twenty different heights with the one at ordinal position replaced."""
    entries = list(DISTINCT)
    entries[position - 1] = entry
    return entries


class Case:
    def __init__(self, name, stdin, stdout, status=0, stderr=None, **run):
        self.name = name
        self.stdin = stdin
        self.stdout = stdout
        self.status = status
        self.stderr = stderr  # the message, without its line ending
        self.run = run
        self.memory_beyond_short = None  # KiB the run may use beyond a short one


def verdict(name, stdin, igaz, **run):
    return Case(name, stdin, prompts(HEIGHTS) + (b"igaz" if igaz else b""), **run)


def problem(name, stdin, at, message, **run):
    """The run stops after the prompt for height at, with message."""
    return Case(name, stdin, prompts(at), 1, message, **run)


def not_a_number(at, entry, shown=None, hint=False):
    message = NOT_A_NUMBER % (at, '"%s"' % (shown or entry))
    if hint:
        message += COMMA_HINT
    return problem(
        "not a number at %d: %r" % (at, entry),
        words(*distinct_with(at, entry)),
        at,
        message,
    )


def too_big(at, entry):
    return problem(
        "too big at %d: %s" % (at, entry[:40]),
        words(*distinct_with(at, entry)),
        at,
        TOO_BIG % (at, '"%s"' % entry),
    )


def ended(count, separator=" "):
    return problem(
        "input ends after %d numbers" % count,
        separator.join(DISTINCT[:count]).encode(),
        count + 1,
        ENDED % (count + 1),
    )


def verdict_cases():
    seven_seven = ["7", "7"] + DISTINCT[:18]
    return [
        verdict("all neighbours differ", words(*DISTINCT), True),
        verdict("all neighbours differ, from a file", words(*DISTINCT), True,
                through="file"),
        verdict("first pair equal", words(*seven_seven), False),
        verdict("a middle pair equal", words(*distinct_with(11, "10")), False),
        verdict("last pair equal", words(*distinct_with(20, "19")), False),
        verdict("equal but not neighbours", numbers(*[1, 2] * 10), True),
        verdict("1 and 1.0 are equal", words(*distinct_with(2, "1.0")), False),
        verdict("-0 and 0 are equal", words(*(["-0", "0"] + DISTINCT[:18])), False),
        verdict(
            "16777216 and 16777217 are one float",
            words(*(["16777216", "16777217"] + DISTINCT[:18])),
            False,
        ),
        verdict(
            "16777217.000000001 is the float 16777218, not 16777216",
            words(*(["16777217.000000001", "16777218"] + DISTINCT[:18])),
            False,
        ),
        verdict(
            "16777217.000000001 differs from 16777216",
            words(*(["16777217.000000001", "16777216"] + DISTINCT[:18])),
            True,
        ),
        verdict(
            "every spelling of a number",
            words("+5", ".5", "5.", "1E3", "-.25", "2.e1", "1e+2", "1e-3", "-7",
                  "00012", "0.0", "3.25E-1", "+0.5e1", "1234567", "9e0", "-1E-1",
                  "42", "1.5", "2", "1"),
            True,
        ),
        verdict(
            "spellings of one number are equal",
            words(*(["12", "+12.0"] + DISTINCT[:18])),
            False,
        ),
        verdict(
            "1000 digits are still an entry",
            words(*(["0" * 1000, "0"] + DISTINCT[:18])),
            False,
        ),
        verdict(
            "too small to tell from 0 is 0",
            words(*(["1e-50", "-0"] + DISTINCT[:18])),
            False,
        ),
        verdict(
            "too small to tell from 0, whatever the digits before the exponent",
            words(*(["1" + "0" * 900 + "e-960", "-" + "9" * 30 + "e-99999999999999999999999",
                     "0.000001e-40", "0"] + DISTINCT[:16])),
            False,
        ),
        verdict(
            "the smallest float differs from 0",
            words(*(["1e-45", "0", "1.4e-45"] + DISTINCT[:17])),
            True,
        ),
        verdict(
            "1e-45 and 1.4e-45 are the same smallest float",
            words(*(["1e-45", "1.4e-45"] + DISTINCT[:18])),
            False,
        ),
        verdict(
            "just under the rounding to infinity is the largest float",
            words(*(["3.4028235e38", "340282356779733661637539395458142568447"]
                    + DISTINCT[:18])),
            False,
        ),
        verdict("one number a line, CRLF", "\r\n".join(DISTINCT).encode() + b"\r\n",
                True),
        verdict("tabs and blank lines", b"\n\n\t" + "\t\n".join(DISTINCT).encode(),
                True),
        verdict("vertical tab, form feed and carriage return",
                "\v\f\r ".join(DISTINCT).encode() + b"\n", True),
        verdict("no final newline", words(*DISTINCT), True),
        verdict("with a final newline", words(*DISTINCT) + b"\n", True),
        verdict("what follows the twentieth height is not read",
                words(*DISTINCT) + b" abc 3,5 1e99 \x1b[2J", True),
        verdict("the command line is ignored", words(*DISTINCT), True,
                args=["--help", "3,5", "-"]),
    ]


def locale_cases():
    """In a locale whose decimal separator is a comma, a point is still the
    separator, and a comma still not."""
    foreign = {"LC_ALL": FOREIGN_LOCALE, "LANG": FOREIGN_LOCALE,
               "LC_NUMERIC": FOREIGN_LOCALE}
    case = not_a_number(5, "4,5", hint=True)
    case.name = "a foreign locale is ignored: a comma is no separator"
    case.run["env"] = foreign
    # Told too big by its magnitude, which a decimal comma would cut to 0.
    big = too_big(5, "0.5e39")
    big.name = "a foreign locale is ignored: 0.5e39 is too big"
    big.run["env"] = foreign
    return [verdict("a foreign locale is ignored: a point is the separator",
                    words(*distinct_with(5, "4.5")), True, env=foreign), case, big]


def control_z(windows):
    """Windows' text mode takes Ctrl-Z as the end of the input, as its console
    does with Ctrl-Z then Enter; elsewhere it is a byte like any other."""
    stdin = b"1\r\n2\r\n\x1a\r\n3\r\n"
    if windows:
        return problem("Ctrl-Z ends the input", stdin, 3, ENDED % 3)
    return problem("Ctrl-Z is not the end of input", stdin, 3,
                   NOT_A_NUMBER % (3, '"\\x1A"'))


def problem_cases(windows):
    long_entry = "1234567890" * 4
    return [
        control_z(windows),
        not_a_number(1, "abc"),
        not_a_number(4, "3,5", hint=True),
        not_a_number(7, "1,5e3", hint=True),
        not_a_number(2, "3abc"),
        not_a_number(3, "1-2"),
        not_a_number(20, "inf"),
        not_a_number(5, "-inf"),
        not_a_number(6, "nan"),
        not_a_number(8, "0x10"),
        not_a_number(9, "1e"),
        not_a_number(10, "1e+"),
        not_a_number(11, "."),
        not_a_number(12, "+"),
        not_a_number(13, "--1"),
        not_a_number(14, "1.2.3"),
        not_a_number(15, "e5"),
        not_a_number(16, "1_000"),
        not_a_number(17, "\x1b[2J\x1b[31m", shown="\\x1B[2J\\x1B[31m"),
        not_a_number(18, "a\x00b", shown="a\\x00b"),
        not_a_number(19, "\x7f\x01", shown="\\x7F\\x01"),
        not_a_number(5, '"', shown='\\"'),
        not_a_number(6, 'say"hi"', shown='say\\"hi\\"'),
        not_a_number(7, "a\\b", shown="a\\\\b"),
        not_a_number(8, "\\x1B", shown="\\\\x1B"),
        not_a_number(2, long_entry + "x", shown=long_entry + "..."),
        not_a_number(3, long_entry[:-1] + "x", shown=long_entry[:-1] + "x"),
        problem(
            "invalid UTF-8 is shown byte by byte",
            b"1 \xc3\x28\xff 3",
            2,
            NOT_A_NUMBER % (2, '"\\xC3(\\xFF"'),
        ),
        problem(
            "the cut counts bytes before they are escaped",
            b"1 " + b"\xe2\x82\xac" * 14,
            2,
            NOT_A_NUMBER % (2, '"' + "\\xE2\\x82\\xAC" * 13 + '\\xE2..."'),
        ),
        problem("only the first problem is told", b"abc def 3,5", 1,
                NOT_A_NUMBER % (1, '"abc"')),
        problem("a bad entry from a file ends the run", words("1", "x", "3"), 2,
                NOT_A_NUMBER % (2, '"x"'), through="file"),
        too_big(3, "1e39"),
        too_big(4, "-1e39"),
        too_big(5, "3.4028236e38"),
        too_big(6, "340282356779733661637539395458142568448"),
        too_big(7, "1e99999999999999999999"),
        too_big(8, "1" * 40),
        # Too big or too small is the place of the first significant digit,
        # wherever the exponent and the digits put it.
        too_big(10, "0.0001e43"),
        too_big(11, "-000.00001e+9999999999999999999999"),
        problem("too big: 900 digits, then e-800",
                words(*distinct_with(13, "1" + "0" * 900 + "e-800")), 13,
                TOO_BIG % (13, '"1%s..."' % ("0" * 39))),
        problem(
            "too big with a long entry is cut",
            words(*distinct_with(9, "9" * 41)),
            9,
            TOO_BIG % (9, '"%s..."' % ("9" * 40)),
        ),
        problem("an entry of 1001 characters is too long",
                words(*distinct_with(12, "0" * 1001)), 12, TOO_LONG % 12),
        problem("empty input", b"", 1, ENDED % 1),
        problem("an empty file", b"", 1, ENDED % 1, through="file"),
        problem("only white space", b" \n\t\r\n ", 1, ENDED % 1),
        ended(18),
        ended(19),
        ended(19, "\n"),
        ended(5, "\r\n"),
    ]


def byte_order_mark_cases():
    """A UTF-8 byte order mark, as Windows editors write one, is skipped at the
    very start of the input and nowhere else."""
    mark = BYTE_ORDER_MARK
    shown_mark = "\\xEF\\xBB\\xBF"
    cases = []
    for through in ("pipe", "file"):
        cases += [
            verdict("a byte order mark at the start, from a %s" % through,
                    mark + words(*DISTINCT), True, through=through),
            verdict("a byte order mark, then equal neighbours, from a %s" % through,
                    mark + words(*distinct_with(2, "1")), False, through=through),
            problem("a byte order mark and nothing else, from a %s" % through,
                    mark, 1, ENDED % 1, through=through),
        ]
    return cases + [
        problem("a byte order mark, then blank", mark + b"\r\n", 1, ENDED % 1),
        problem("a second byte order mark is part of the entry", mark * 2 + b"1", 1,
                NOT_A_NUMBER % (1, '"%s1"' % shown_mark)),
        problem("a byte order mark after a blank is part of the entry",
                b" " + mark + b"1", 1, NOT_A_NUMBER % (1, '"%s1"' % shown_mark)),
        problem("a byte order mark in the second entry", b"1 " + mark + b"2", 2,
                NOT_A_NUMBER % (2, '"%s2"' % shown_mark)),
        problem("the start of a byte order mark is part of the entry",
                mark[:2] + b"1", 1, NOT_A_NUMBER % (1, '"\\xEF\\xBB1"')),
        problem("UTF-16 keeps its message", "1 2".encode("utf-16"), 1,
                NOT_A_NUMBER % (1, '"\\xFF\\xFE1\\x00"')),
    ]


# Cases of each outcome, run again one byte a read.
ONE_BYTE_A_READ = [
    "all neighbours differ", "first pair equal", "not a number at 4: '3,5'",
    "too big at 3: 1e39", "input ends after 19 numbers",
    "a byte order mark at the start, from a pipe",
    "the start of a byte order mark is part of the entry",
    "a byte order mark after a blank is part of the entry",
    "a byte order mark in the second entry",
]


def one_byte_a_read(cases):
    """The cases named in ONE_BYTE_A_READ with the input through a pipe one
    byte a write, so that most of the program's reads get a single byte: each
    must end as with the whole input at once."""
    named = {case.name: case for case in cases}
    return [Case("one byte a read: " + name, named[name].stdin, named[name].stdout,
                 named[name].status, named[name].stderr,
                 **dict(named[name].run, through="trickle"))
            for name in ONE_BYTE_A_READ]


def exact_decimal(numerator, exponent):
    """numerator x 2**exponent, written out in decimal to the last digit."""
    if exponent >= 0:
        return str(numerator << exponent)
    places = -exponent
    digits = str(abs(numerator) * 5 ** places).rjust(places + 1, "0")
    text = (digits[:-places] + "." + digits[-places:]).rstrip("0").rstrip(".")
    return ("-" if numerator < 0 else "") + text


def rounding_ties():
    """Entries exactly halfway between two single-precision values round to
    the one with an even last bit: then they equal that value as a neighbour.
    The ties at the top of each subnormal binade and just below a power of
    two are where a conversion most easily goes wrong."""
    ties = []
    for n in range(1, 23):
        for sign in (1, -1):
            ties.append(("(2^%d - 1/2) x 2^-149, %s" % (n, "+-"[sign < 0]),
                         exact_decimal(sign * (2 ** (n + 1) - 1), -150),
                         exact_decimal(sign * 2 ** n, -149)))
    for e in (-125, -1, 0, 24, 126):
        ties.append(("2^%d x (1 - 2^-25)" % e, exact_decimal(2 ** 25 - 1, e - 25),
                     exact_decimal(1, e)))
    return [verdict("the tie %s rounds to even" % name,
                    words(*([tie, even] + DISTINCT[:18])), False)
            for name, tie, even in ties]


def unreadable_cases(windows):
    kinds = ["directory", "closed"]
    if not windows:
        kinds += ["write-only", "non-blocking"]
    return [problem("standard input is %s" % STDIN_KINDS[kind], b"", 1,
                    UNREADABLE, through=kind)
            for kind in kinds]


def endless_cases():
    """An entry that never ends is judged as soon as it is too long."""
    return [
        problem("standard input is /dev/zero", b"", 1, TOO_LONG % 1,
                through="/dev/zero", timeout=30),
        problem("an entry without end through a pipe", b"1" * 4096, 1,
                TOO_LONG % 1, through="endless", timeout=30),
        # Its 1,001st byte is all it takes, with no byte or end after it.
        problem("an entry of 1,001 bytes through a pipe held open", b"1" * 1001, 1,
                TOO_LONG % 1, through="held", timeout=10),
    ]


def memory_cases():
    big = 64 * MIB
    cases = [
        problem(
            "a 64 MiB entry is too long and costs no memory",
            words(*DISTINCT[:19]) + b" " + b"7" * big + b" 20",
            20,
            TOO_LONG % 20,
        ),
        problem(
            "a 64 MiB entry from a file",
            b"x" * big,
            1,
            TOO_LONG % 1,
            through="file",
        ),
        verdict("64 MiB of blank before the numbers", b" " * big + words(*DISTINCT),
                True),
    ]
    for case in cases:
        case.memory_beyond_short = 2 * 1024
    return cases


def check(program, case, short_peak):
    measure = case.memory_beyond_short is not None and program.can_measure
    stdout, stderr, status, peak = program.run(case.stdin, measure=measure,
                                               **case.run)
    want_stderr = program.line(case.stderr) if case.stderr else b""
    problems = differences("exit status", status, case.status)
    problems += differences("standard output", stdout, case.stdout)
    problems += differences("standard error", stderr, want_stderr)
    if measure and peak > short_peak + case.memory_beyond_short:
        problems.append("peak memory %d KiB, a short run takes %d KiB"
                        % (peak, short_peak))
    return problems


def check_full_output(program, report):
    """Lost output is an error: standard output that takes no bytes."""
    def to_dev_full(stdin):
        _, stderr, status, _ = program.run(stdin, stdout_path="/dev/full")
        return differences("exit status", status, 1) \
            + differences("standard error", stderr, program.line(UNWRITABLE))

    for stdin, name in [
        (words(*DISTINCT), "all heights given"),
        (b"1 2", "input ends early"),
    ]:
        report.run("standard output to /dev/full, " + name, to_dev_full, stdin)

    def too_small_a_file():
        """A file may grow to hold the prompts but not the verdict after
        them."""
        with tempfile.NamedTemporaryFile() as written:
            limits = ["--ignore", "SIGXFSZ", "--file-size",
                      str(len(prompts(HEIGHTS)))]
            _, stderr, status, _ = program.run(words(*DISTINCT),
                                               stdout_path=written.name, limits=limits)
            return differences("exit status", status, 1) \
                + differences("standard error", stderr, program.line(UNWRITABLE)) \
                + differences("the file", written.read(), prompts(HEIGHTS))

    report.run("standard output to a file too small for the verdict",
               too_small_a_file)

    def to_a_pipe_without_reader(limits, status, message):
        reading, writing = os.pipe()
        os.close(reading)
        with open(writing, "wb") as sink:
            _, stderr, got, _ = program.run(words(*DISTINCT), stdout_path=sink,
                                            limits=limits)
        return differences("exit status", got, status) \
            + differences("standard error", stderr,
                          program.line(message) if message else b"")

    # A pipe whose reader has gone: at a Unix system SIGPIPE ends the run, as
    # it ends any program, unless it is ignored; at Windows the write fails.
    if program.windows:
        report.run("standard output to a pipe without a reader",
                   to_a_pipe_without_reader, [], 1, UNWRITABLE)
    else:
        report.run("standard output to a pipe without a reader: killed by SIGPIPE",
                   to_a_pipe_without_reader, [], -signal.SIGPIPE, None)
        report.run("standard output to a pipe without a reader, SIGPIPE ignored",
                   to_a_pipe_without_reader, ["--ignore", "SIGPIPE"], 1, UNWRITABLE)

        def too_small_a_file_by_default():
            """Past the file-size limit SIGXFSZ ends the run, as it ends any
            program."""
            with tempfile.NamedTemporaryFile() as written:
                limits = ["--file-size", str(len(prompts(HEIGHTS)))]
                _, stderr, status, _ = program.run(words(*DISTINCT),
                                                   stdout_path=written.name,
                                                   limits=limits)
                return differences("exit status", status, -signal.SIGXFSZ) \
                    + differences("standard error", stderr, b"") \
                    + differences("the file", written.read(), prompts(HEIGHTS))

        report.run("standard output to a file too small for the verdict: killed by "
                   "SIGXFSZ", too_small_a_file_by_default)


# What a user sends to stop or pause a program: each must do to this one
# what it does to any, and none may be ignored or caught.
STOPS_AND_PAUSES = ("SIGINT", "SIGTERM", "SIGQUIT", "SIGHUP", "SIGTSTP", "SIGTTIN",
                    "SIGTTOU")


def handled_signals(pid):
    """Of STOPS_AND_PAUSES, those that the process ignores or catches, as
    /proc tells."""
    handled = supervise.signals(pid, "SigIgn") | supervise.signals(pid, "SigCgt")
    return {name for name in STOPS_AND_PAUSES if getattr(signal, name) in handled}


def check_world_unchanged(program, report):
    """A run changes nothing around it: the signals that stop or pause it do
    so, it writes no file where it runs, in HOME or in TMPDIR, and leaves
    the flags of its descriptors as it found them."""
    proc = not supervise.PROC_UNUSABLE and not program.command[:-1]

    def stopped_while_waiting(name):
        number = getattr(signal, name)
        child = supervise.start(program.command, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        problems = []
        if proc:
            while supervise.running(child) and time.monotonic() < deadline and \
                    (supervise.process_stat(child.pid) or "RR")[1] != "S":
                time.sleep(0.005)
            handled = handled_signals(child.pid) if supervise.running(child) else set()
            if handled:
                problems.append("it ignores or catches %s" % ", ".join(sorted(handled)))
        else:
            time.sleep(0.5)
        os.kill(child.pid, number)
        status = supervise.end(child, 10)
        child.stdin.close()
        return problems + differences("exit status", status, -number)

    note = "" if proc else ", as no /proc tells what it ignores or catches"
    for name in ("SIGINT", "SIGTERM"):
        report.run("%s while it waits for input ends it%s" % (name, note),
                   stopped_while_waiting, name)

    def writes_nothing_around():
        with tempfile.TemporaryDirectory() as around:
            folders = {name: os.path.join(around, name) for name in ("cwd", "home", "tmp")}
            for folder in folders.values():
                os.mkdir(folder)
            stdout, stderr, status, _ = program.run(
                words(*DISTINCT), cwd=folders["cwd"],
                env={"HOME": folders["home"], "TMPDIR": folders["tmp"],
                     "XDG_CONFIG_HOME": folders["home"]})
            return differences("exit status", status, 0) \
                + differences("standard output", stdout, prompts(HEIGHTS) + b"igaz") \
                + ["it wrote %s in the folder %s" % (", ".join(os.listdir(folder)), name)
                   for name, folder in folders.items() if os.listdir(folder)]

    report.run("a run writes nothing where it runs, in HOME or in TMPDIR",
               writes_nothing_around)

    def flags_as_found():
        reading, writing = os.pipe()
        os.write(writing, words(*DISTINCT))
        os.close(writing)
        problems = []
        with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as out, \
                open(reading, "rb") as piped:
            given.write(words(*DISTINCT))
            given.seek(0)
            for what, source in [("a file", given), ("a pipe", piped)]:
                before = [fcntl.fcntl(f.fileno(), fcntl.F_GETFL) for f in (source, out)]
                _, _, status, _ = program.run(source, through="open-file",
                                              stdout_path=out)
                after = [fcntl.fcntl(f.fileno(), fcntl.F_GETFL) for f in (source, out)]
                problems += differences("exit status, from %s" % what, status, 0)
                problems += differences("the flags of standard input and output, from %s"
                                        % what, after, before)
        return problems

    report.run("a run leaves the flags of its standard input and output as it found "
               "them", flags_as_found)


def check_series_from_one_file(program, report):
    """Each run leaves a seekable input just past its twentieth entry, so that
    one file holds series for run after run, and what follows is left, down
    to a single byte or none."""
    series = [DISTINCT, distinct_with(11, "10"), DISTINCT[::-1]]

    def three_runs(rest):
        with tempfile.TemporaryFile() as given:
            given.write(b"\n".join(words(*entries) for entries in series) + rest)
            given.seek(0)
            problems = []
            for number, igaz in [(1, True), (2, False), (3, True)]:
                stdout, stderr, status, _ = program.run(given, through="open-file")
                want = prompts(HEIGHTS) + (b"igaz" if igaz else b"")
                problems += differences("run %d, exit status" % number, status, 0)
                problems += differences("run %d, standard output" % number, stdout,
                                        want)
                problems += differences("run %d, standard error" % number, stderr,
                                        b"")
            return problems + differences("what is left", given.read(), rest)

    for rest in [b"\nwhat follows\n", b"\n", b""]:
        report.run("three series in one file, three runs, then %d bytes" % len(rest),
                   three_runs, rest)


def locale_is_installed():
    try:
        listed = supervise.bounded(["locale", "-a"], timeout=60)[0]
    except OSError:
        return False
    wanted = FOREIGN_LOCALE.lower().replace("-", "")
    return any(name.lower().replace("-", "") == wanted
               for name in listed.decode(errors="replace").split())


def main():
    parser = options(__doc__, single="case")
    parser.add_argument("--foreign-locale", action="store_true",
                        help="run only the cases in %s, whose decimal separator is "
                        "a comma; skipped where it is not installed" % FOREIGN_LOCALE)
    args = parser.parse_args()
    program = Program(args)
    report = Report()
    if args.foreign_locale:
        if not locale_is_installed():
            skip("the locale %s is not installed here (on Debian: apt-get install "
                 "locales, uncomment it in /etc/locale.gen, then run locale-gen)"
                 % FOREIGN_LOCALE)
        for case in locale_cases():
            report.run(case.name, check, program, case, 0)
        return report.finish()

    if args.cross:
        print("note: peak memory is not measured under an emulator, which it "
              "would count as the program's")
    elif not program.can_measure:
        print("note: GNU time was not found; peak memory is not measured")
    cases = verdict_cases() + problem_cases(program.windows) + byte_order_mark_cases()
    cases += (one_byte_a_read(cases) + rounding_ties()
              + unreadable_cases(program.windows) + endless_cases() + memory_cases())
    whole = not args.only
    cases = only(args.only, cases, lambda case: case.name)
    short = attempt(program.run, words(*DISTINCT), measure=program.can_measure)
    short_peak = short[3] if short else 0
    workers = 4 if program.windows else os.cpu_count() or 2
    with ThreadPoolExecutor(max_workers=workers) as pool:
        results = list(pool.map(lambda case: attempt(check, program, case, short_peak),
                                cases))
    for case, problems in zip(cases, results):
        report.check(case.name, problems)
    if whole:
        check_full_output(program, report)
        # Windows' text mode changes line ends as it reads, so there a count
        # of bytes read ahead is no offset in the file.
        if not program.windows:
            check_series_from_one_file(program, report)
            check_world_unchanged(program, report)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
