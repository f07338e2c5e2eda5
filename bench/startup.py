"""What a run of the program costs: instructions, counted by valgrind's
callgrind, and peak memory, measured by GNU time. Counts, not seconds, so the
figures hold on a busy machine.

    python3 bench/startup.py [PROGRAM] [--runs 1000] [--check]

PROGRAM defaults to build/magassag. Prints the cost of one run on twenty
numbers from a file, of --runs such runs (counted side by side: each process
has its own count), and of runs with 16 and 64 MiB of blank input before the
numbers. With --check, exits 1 when one run on twenty numbers is over the
budget, and 77 (skipped) when valgrind, GNU time or /proc (which valgrind
reads) is missing. Stopped by SIGTERM, SIGINT or SIGHUP, it ends the runs it
started, valgrind and the program with them, and removes its files.
"""

import os
import sys

# The tests' own: how a run is started and ended, stops held until then, and
# what a test says.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "tests"))
import hold_stops  # noqa: F401,E402

import argparse  # noqa: E402
import re
import shutil
import tempfile
from concurrent.futures import ThreadPoolExecutor

import supervise  # noqa: E402
from harness import GNU_TIME, TWENTY, skip  # noqa: E402

# Instructions and peak memory of one run, for each kind of link: loading the
# C++ runtime at run time is most of a dynamic run's work.
BUDGETS = {"static": (350_000, 3 * 1024), "dynamic": (2_500_000, 6 * 1024)}
MIB = 1024 * 1024
LIMIT = 120  # seconds that a run may take, under callgrind


class Failed(Exception):
    """A run that did not end with status 0, and what it said."""


def run(command, input_path):
    """Runs a command on a file, in a session of its own, within a time
    limit; fails unless it ends with status 0, with the end of what it
    said. Under callgrind the longest run here, 64 MiB of input, takes well
    under the limit; a program that hangs is killed then, with all in its
    session. A stop ends the runs, valgrind and the program with them."""
    with open(input_path, "rb") as given:
        _, said, status = supervise.bounded(command, source=given, timeout=LIMIT)
    if status != 0:
        last = said.decode(errors="replace").strip().splitlines()[-5:]
        raise Failed("%s: status %s\n%s" % (" ".join(command), status, "\n".join(last)))


def instructions(valgrind, program, input_path):
    with tempfile.NamedTemporaryFile() as out:
        run([valgrind, "--tool=callgrind", "--vgdb=no",
             "--callgrind-out-file=" + out.name, program], input_path)
        found = re.search(rb"^summary: (\d+)", out.read(), re.MULTILINE)
        return int(found.group(1))


def peak_kib(program, input_path):
    with tempfile.NamedTemporaryFile() as usage:
        # GNU time is small and measures only the program: a child of this
        # Python process would count the parent's memory as its own.
        run([GNU_TIME, "-f", "%M", "-o", usage.name, program], input_path)
        return int(usage.read().split()[-1])


def input_file(folder, name, blank):
    path = os.path.join(folder, name)
    with open(path, "wb") as file:
        for _ in range(blank // MIB):
            file.write(b" " * MIB)
        file.write(TWENTY)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("program", nargs="?", default="build/magassag")
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--no-scale", action="store_true",
                        help="leave out the runs with blank input")
    parser.add_argument("--check", action="store_true",
                        help="exit 1 when a run is over the budget")
    parser.add_argument("--valgrind", default="valgrind")
    parser.add_argument("--link", choices=sorted(BUDGETS), default="static",
                        help="how the program is linked, which sets the budget")
    args = parser.parse_args()
    valgrind = shutil.which(args.valgrind)
    if not valgrind:
        skip("valgrind was not found")
    if not os.path.exists(GNU_TIME):
        skip("GNU time was not found at %s" % GNU_TIME)
    if not os.path.exists("/proc/self/maps"):
        skip("/proc is not mounted here, and valgrind reads the program's memory "
             "map there: mount proc on /proc, as a chroot needs")
    # Its files in a folder of its own, which goes however it ends.
    supervise.PREFIX = "magassag-bench-"
    supervise.begin(watch=False)
    try:
        return measure(args, valgrind)
    except Failed as failed:
        print(failed)
        return 1


def measure(args, valgrind):
    budget_instructions, budget_peak_kib = BUDGETS[args.link]
    with tempfile.TemporaryDirectory() as folder:
        short = input_file(folder, "twenty", 0)
        one = instructions(valgrind, args.program, short)
        peak = peak_kib(args.program, short)
        print("one run, twenty numbers from a file: %s instructions (budget %s), "
              "peak memory %d KiB (budget %d KiB)"
              % (format(one, ","), format(budget_instructions, ","), peak,
                 budget_peak_kib))
        sys.stdout.flush()

        if args.runs:
            with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
                counts = list(pool.map(
                    lambda _: instructions(valgrind, args.program, short),
                    range(args.runs)))
            peaks = [peak_kib(args.program, short) for _ in range(args.runs)]
            print("%d runs: %s instructions in all "
                  "(each %s to %s), peak memory %d to %d KiB"
                  % (args.runs, format(sum(counts), ","), format(min(counts), ","),
                     format(max(counts), ","), min(peaks), max(peaks)))
            sys.stdout.flush()

        if not args.no_scale:
            for size in (16, 64):
                path = input_file(folder, "blank%d" % size, size * MIB)
                count = instructions(valgrind, args.program, path)
                print("%d MiB of blank before the numbers: %s instructions "
                      "(%.2f a byte beyond one run), peak memory %d KiB"
                      % (size, format(count, ","), (count - one) / (size * MIB),
                         peak_kib(args.program, path)))
                sys.stdout.flush()

    if args.check and (one > budget_instructions or peak > budget_peak_kib):
        print("over the budget")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
