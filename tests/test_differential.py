"""Random inputs, each run through the program and through an exact model of
what it must do, compared on standard output, exit status and message.

The model splits the input into entries, judges each, and rounds each
decimal to single precision with rational arithmetic: no floating point of
the machine's takes part. Run again with another seed and more inputs:

    python3 tests/test_differential.py build/magassag --seed 7 --count 100000
"""

import hold_stops  # noqa: F401 (first)

import random
import re
import sys
from concurrent.futures import ThreadPoolExecutor
from decimal import Decimal, getcontext
from fractions import Fraction

from harness import (BYTE_ORDER_MARK, COMMA_HINT, ENDED, HEIGHTS, NOT_A_NUMBER,
                     TOO_BIG, TOO_LONG, Program, Report, options, prompts, shorten)
import supervise
from supervise import attempt

LONGEST_ENTRY = 1000
LONGEST_SHOWN = 40
WHITE = b" \t\n\v\f\r"
DECIMAL = re.compile(rb"([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?")
INFINITY = "infinity"

# Single precision: 24 significant bits, exponents from -126, and the
# smallest step 2**-149 below that.
PRECISION = 24
MIN_EXPONENT = -126
OVERFLOW = Fraction(2) ** 128

getcontext().prec = 400


# The model.

def step_at(magnitude):
    """The distance between neighbouring single-precision values at a
    magnitude above 0: fixed below 2**-126, where the values are subnormal."""
    exponent = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    if Fraction(2) ** exponent > magnitude:
        exponent -= 1
    exponent = max(exponent, MIN_EXPONENT)
    return Fraction(2) ** (exponent - PRECISION + 1)


def round_to_single(value):
    """The nearest single-precision value, ties to even; INFINITY when the
    result is 2**128 or more."""
    if value == 0:
        return Fraction(0)
    magnitude = abs(value)
    step = step_at(magnitude)
    rounded = round(magnitude / step) * step  # Fraction rounds ties to even
    if rounded >= OVERFLOW:
        return INFINITY
    return rounded if value > 0 else -rounded


def height(entry):
    """The height an entry in the classic notation stands for, or None when
    it is not one; INFINITY when it is too big."""
    match = DECIMAL.fullmatch(entry)
    if not match:
        return None
    sign, whole, fraction, exponent = match.groups()
    fraction = fraction or b""
    if not whole and not fraction:
        return None
    digits = (whole + fraction).lstrip(b"0")
    if not digits:
        return Fraction(0)
    power = int(exponent or b"0") - len(fraction)
    leading = len(digits) - 1 + power  # the decimal exponent of the value
    if leading > 40:
        return INFINITY
    if leading < -50:
        return Fraction(0)
    value = Fraction(int(digits)) * Fraction(10) ** power
    return round_to_single(-value if sign == b"-" else value)


def shown_byte(byte):
    if byte in b'"\\':
        return "\\" + chr(byte)
    return chr(byte) if 0x20 <= byte < 0x7F else "\\x%02X" % byte


def shown(entry):
    text = "".join(shown_byte(byte) for byte in entry[:LONGEST_SHOWN])
    return '"%s%s"' % (text, "..." if len(entry) > LONGEST_SHOWN else "")


def model(stdin, windows):
    """What the program must do with stdin through a pipe: (stdout, status,
    message)."""
    if windows:
        stdin = stdin.split(b"\x1a")[0]  # text mode: Ctrl-Z is the end
    if stdin.startswith(BYTE_ORDER_MARK):
        stdin = stdin[len(BYTE_ORDER_MARK):]
    entries = re.findall(rb"[^ \t\n\v\f\r]+", stdin)
    heights = []
    for n in range(1, HEIGHTS + 1):
        if n > len(entries):
            return prompts(n), 1, ENDED % n
        entry = entries[n - 1]
        if len(entry) > LONGEST_ENTRY:
            return prompts(n), 1, TOO_LONG % n
        value = height(entry)
        if value is None:
            message = NOT_A_NUMBER % (n, shown(entry))
            if b"," in entry:
                message += COMMA_HINT
            return prompts(n), 1, message
        if value == INFINITY:
            return prompts(n), 1, TOO_BIG % (n, shown(entry))
        heights.append(value)
    differ = all(a != b for a, b in zip(heights, heights[1:]))
    return prompts(HEIGHTS) + (b"igaz" if differ else b""), 0, None


# Inputs.

def exact(value):
    """A decimal that is exactly the given fraction with a power of two
    below it."""
    text = format(Decimal(value.numerator) / Decimal(value.denominator), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


def random_single(rng):
    """A random finite single-precision value, as a fraction."""
    while True:
        bits = rng.getrandbits(32)
        exponent = (bits >> 23) & 0xFF
        if exponent != 0xFF:
            break
    mantissa = bits & 0x7FFFFF
    if exponent == 0:
        magnitude = Fraction(mantissa, 2 ** 149)
    else:
        magnitude = Fraction(mantissa + 2 ** 23) * Fraction(2) ** (exponent - 150)
    return -magnitude if bits >> 31 else magnitude


def near_midpoint(rng):
    """A hair either side of, or exactly on, the midpoint between two
    neighbouring single-precision values."""
    value = abs(random_single(rng))
    middle = value + step_at(value or Fraction(1, 2 ** 149)) / 2
    text = exact(middle)
    hair = rng.choice(["", "below", "above"])
    if hair == "above":
        text += ("" if "." in text else ".") + "0" * rng.randint(0, 30) + "1"
    elif hair == "below":
        hair_size = Fraction(1, 10 ** rng.randint(len(text) + 1, len(text) + 30))
        text = exact(middle - hair_size) if middle > hair_size else text
    return text


def binade_edge_tie(rng):
    """Exactly halfway between two single-precision values at the edge of a
    binade: the top of a subnormal one, or either side of a power of two."""
    kind = rng.randrange(3)
    if kind == 0:
        value = (Fraction(2) ** rng.randint(1, 23) - Fraction(1, 2)) / 2 ** 149
    else:
        power = Fraction(2) ** rng.randint(MIN_EXPONENT + 1, 127)
        value = power * (1 - Fraction(1, 2 ** 25) if kind == 1 else
                         1 + Fraction(1, 2 ** 24))
    return rng.choice(["", "-"]) + exact(value)


def respelled(rng, text):
    """The same number, written another way."""
    sign = ""
    if text.startswith("-"):
        sign, text = "-", text[1:]
    elif rng.random() < 0.3:
        sign = "+"
    whole, _, fraction = text.partition(".")
    choice = rng.randrange(5)
    if choice == 0:
        return sign + "0" * rng.randint(1, 3) + text
    if choice == 1:
        return sign + whole + "." + fraction + "0" * rng.randint(1, 3)
    if choice == 2:  # move the point into the exponent
        shift = rng.randint(1, 5)
        return sign + whole + fraction + "0" * shift + rng.choice("eE") + \
            "-%d" % (len(fraction) + shift)
    if choice == 3 and whole.strip("0") == "" and fraction:
        return sign + "." + fraction
    if choice == 4 and not fraction:
        return sign + whole + "."
    return sign + text + "e" + rng.choice(["0", "+0", "-0", "00"])


NOT_NUMBERS = [
    b"3,5", b"1,5e3", b"abc", b"1e", b"1e+", b"e5", b".", b"+", b"-", b"+-1",
    b"--1", b"1.2.3", b"inf", b"-inf", b"INF", b"nan", b"NaN", b"infinity",
    b"0x10", b"0X1p3", b"1_000", b"1'000", b"3abc", b"1-2", b"\x00", b"1\x002",
    b"\xff\xfe", b"\xc3\xa9", b"\xe2\x82\xac5", b"\x1b[31m", b"\x1b]0;x\x07",
    b"5\x1b[2J", b"\x7f", b"\xc0\x80", b"\x1a", b"\x85", b"\xa0", b"1e\x00",
    b'"', b"\\", b'1"', b"\\x1B", b'\\"',
]

THRESHOLD = 2 ** 128 - 2 ** 103  # the least value that rounds to infinity


def good_entry(rng, previous, repeat):
    """A height, equal or nearly equal to the previous one as often as
    repeat says."""
    kind = rng.random()
    if previous is not None and kind < repeat:
        way = rng.random()
        if way < 0.5:
            return respelled(rng, previous)
        rounded = height(previous.encode())
        if way < 0.8 and rounded not in (None, INFINITY):
            # The single-precision value it rounds to, written out exactly.
            return ("-" if rounded < 0 else "") + exact(abs(rounded))
        return previous
    kind = rng.random()
    if kind < 0.15:
        return str(rng.randint(-3, 3))
    if kind < 0.35:
        return exact(random_single(rng))
    if kind < 0.52:
        return near_midpoint(rng)
    if kind < 0.60:
        return binade_edge_tie(rng)
    if kind < 0.65:
        return rng.choice([str(THRESHOLD - 1), "3.4028235e38", "-3.4028235e38",
                           "%de%d" % (rng.randint(1, 3), rng.randint(36, 38))])
    if kind < 0.75:
        return rng.choice([
            exact(Fraction(1, 2 ** 150)), exact(Fraction(3, 2 ** 151)),
            exact(Fraction(1, 2 ** 150)) + "1", "1e-%d" % rng.randint(40, 50),
            "%de-%d" % (rng.randint(1, 9), rng.randint(44, 47)),
            "-1e-999999999999999", "0e999999999999", "%de-%d" % (
                rng.randint(1, 9), rng.randint(36, 39)),
        ])
    if kind < 0.78:
        return rng.choice(["0" * 1000, "0" * 999 + "1", "0." + "0" * 998,
                           "." + "0" * 997 + "1e3"])
    return str(rng.randint(-10 ** 6, 10 ** 6) * rng.choice([1, 10, 1000]))


def bad_entry(rng):
    """An entry that is not a height: not a number, too big or too long."""
    kind = rng.random()
    if kind < 0.5:
        return rng.choice(NOT_NUMBERS)
    if kind < 0.65:
        garbage = bytes(rng.choice(b"0123456789.,eE+-x\x00\xff\x1b\"\\")
                        for _ in range(rng.randint(1, 60)))
        return garbage.translate(None, WHITE) or b"?"
    if kind < 0.85:
        return rng.choice([
            str(THRESHOLD), str(THRESHOLD + 1), "3.4028236e38",
            "%de%d" % (rng.randint(4, 9), rng.randint(38, 40)),
            "1e%d" % rng.randint(39, 10 ** 6), "-1e999999999999999999",
            "9" * rng.randint(39, 1000),
        ])
    return rng.choice(["1" * 1001, "0" * 1001, "x" * rng.randint(1001, 3000)])


def separator(rng):
    if rng.random() < 0.6:
        return rng.choice([b" ", b"\n", b"\r\n"])
    return b"".join(rng.choice([b" ", b"\t", b"\n", b"\r\n", b"\v", b"\f", b"\r"])
                    for _ in range(rng.randint(1, 4)))


def random_input(seed, index):
    rng = random.Random("%d/%d" % (seed, index))
    repeat = rng.choice([0.0, 0.0, 0.01, 0.05, 0.2, 0.5])
    count = HEIGHTS if rng.random() < 0.85 else rng.randint(0, HEIGHTS + 3)
    bad = 0.0 if rng.random() < 0.6 else rng.choice([0.02, 0.1, 0.3])
    entries, previous = [], None
    for _ in range(count):
        made = bad_entry(rng) if rng.random() < bad else good_entry(rng, previous, repeat)
        made = made.encode() if isinstance(made, str) else made
        previous = made.decode() if DECIMAL.fullmatch(made) and len(made) < 100 else None
        entries.append(made)
    start = rng.choice([b"", b"", b"", b"\n", b"  \t", BYTE_ORDER_MARK,
                        BYTE_ORDER_MARK + b"\n", BYTE_ORDER_MARK[:2]])
    stdin = start + b"".join(word + separator(rng) for word in entries)
    if rng.random() < 0.3:
        stdin = stdin.rstrip(WHITE)  # no final line break
    return stdin


def outcome(stdout, message):
    if message:
        return re.sub(r"^hiba: |\d+\. |: .*", "", message)
    return "igaz" if stdout.endswith(b"igaz") else "no verdict"


def compare(program, seed, index, outcomes):
    supervise.going()  # no model worked out once nothing more is to run
    stdin = random_input(seed, index)
    want_stdout, want_status, want_message = model(stdin, program.windows)
    outcomes.append(outcome(want_stdout, want_message))
    stdout, stderr, status, _ = program.run(stdin)
    want_stderr = program.line(want_message) if want_message else b""
    problems = []
    if (stdout, status, stderr) != (want_stdout, want_status, want_stderr):
        tail = len(prompts(HEIGHTS)) - 20  # the last prompt and what follows
        problems = [
            "seed %d, input %d: %r" % (seed, index, shorten(stdin)),
            "  standard output: got %r" % shorten(stdout[tail:]),
            "                   want %r" % shorten(want_stdout[tail:]),
            "  exit status: got %r, want %r" % (status, want_status),
            "  standard error: got %r, want %r" % (shorten(stderr),
                                                   shorten(want_stderr)),
        ]
    return problems


def model_checks():
    """The model against values known from outside it."""
    single = lambda text: height(text.encode())
    known = [
        ("16777217", Fraction(16777216)),
        ("16777219", Fraction(16777220)),
        ("16777217.000000001", Fraction(16777218)),
        ("0.1", Fraction(13421773, 2 ** 27)),
        ("1e-45", Fraction(1, 2 ** 149)),
        ("7.006492321624085e-46", Fraction(0)),  # just below 2**-150
        ("7.1e-46", Fraction(1, 2 ** 149)),
        ("340282346638528859811704183484516925440", Fraction(2 ** 128 - 2 ** 104)),
        (str(THRESHOLD - 1), Fraction(2 ** 128 - 2 ** 104)),
        (str(THRESHOLD), INFINITY),
        ("-0", Fraction(0)),
        # Ties go to the even neighbour.
        ("0.000000000000000000000000000000000000000000002101947696487225606385"
         "594374934874196920392912814773657635602425834686624028790902229957282"
         "543182373046875", Fraction(2, 2 ** 149)),
        ("0.49999998509883880615234375", Fraction(1, 2)),
        ("1.000000059604644775390625", Fraction(1)),
        ("1,5", None),
        ("5.", Fraction(5)),
        (".5", Fraction(1, 2)),
        (".", None),
        ("1e", None),
    ]
    return ["model: %s gives %r, want %r" % (text, single(text), want)
            for text, want in known if single(text) != want]


def main():
    parser = options(__doc__)
    parser.add_argument("--seed", type=int, default=20261220)
    parser.add_argument("--count", type=int, default=4000)
    parser.add_argument("--case", type=int, help="run only this input of the seed")
    args = parser.parse_args()
    program = Program(args)
    report = Report()

    report.check("the model rounds as single precision does", model_checks())
    indices = [args.case] if args.case is not None else range(args.count)
    outcomes = []
    with ThreadPoolExecutor(max_workers=4 if program.windows else 8) as pool:
        results = list(pool.map(lambda k: attempt(compare, program, args.seed, k,
                                                  outcomes), indices))
    not_run = results.count(None)
    if not_run:
        report.check("%d random inputs with seed %d" % (not_run, args.seed), None)
    results = [problems for problems in results if problems is not None]
    print("outcomes:", ", ".join("%s %d" % (name, outcomes.count(name))
                                 for name in sorted(set(outcomes))))
    failures = [problems for problems in results if problems]
    for problems in failures[:10]:
        print("\n".join(problems))
    if len(failures) > 10:
        print("... and %d more" % (len(failures) - 10))
    report.check("%d random inputs with seed %d agree with the model"
                 % (len(results), args.seed),
                 ["%d of them differ; rerun one with --seed %d --case N"
                  % (len(failures), args.seed)] if failures else [])
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
