"""What a run of the program costs: instructions, counted by valgrind's
callgrind, and peak memory, measured by GNU time. Counts, not seconds, so the
figures hold on a busy machine.

    python3 bench/startup.py [PROGRAM] [--runs 1000] [--check]

PROGRAM defaults to build/magassag. Prints the cost of one run on twenty
numbers from a file, of --runs such runs (counted side by side: each process
has its own count), and of runs with 16 and 64 MiB of blank input before the
numbers. With --check, exits 1 when one run on twenty numbers is over the
budget, and 77 (skipped) when valgrind or GNU time is missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests"))
from harness import GNU_TIME, TWENTY, measured, skip  # noqa: E402

BUDGET_INSTRUCTIONS = 350_000
BUDGET_PEAK_KIB = 3 * 1024
MIB = 1024 * 1024


def instructions(valgrind, program, input_path):
    with tempfile.NamedTemporaryFile() as out, open(input_path, "rb") as given:
        subprocess.run(
            [valgrind, "--tool=callgrind", "--callgrind-out-file=" + out.name,
             program],
            stdin=given, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            check=True)
        found = re.search(rb"^summary: (\d+)", out.read(), re.MULTILINE)
        return int(found.group(1))


def peak_kib(program, input_path):
    with tempfile.NamedTemporaryFile() as usage, open(input_path, "rb") as given:
        subprocess.run(measured(usage.name, [program]),
                       stdin=given, stdout=subprocess.DEVNULL, check=True)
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
    args = parser.parse_args()
    valgrind = shutil.which(args.valgrind)
    if not valgrind:
        skip("valgrind was not found")
    if not os.path.exists(GNU_TIME):
        skip("GNU time was not found at %s" % GNU_TIME)

    with tempfile.TemporaryDirectory() as folder:
        short = input_file(folder, "twenty", 0)
        one = instructions(valgrind, args.program, short)
        peak = peak_kib(args.program, short)
        print("one run, twenty numbers from a file: %s instructions (budget %s), "
              "peak memory %d KiB (budget %d KiB)"
              % (format(one, ","), format(BUDGET_INSTRUCTIONS, ","), peak,
                 BUDGET_PEAK_KIB))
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

    if args.check and (one > BUDGET_INSTRUCTIONS or peak > BUDGET_PEAK_KIB):
        print("over the budget")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
