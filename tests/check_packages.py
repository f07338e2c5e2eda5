"""The release archives that cpack makes hold what a user takes home and
nothing from a build folder, and the program in them runs.

    check_packages.py BUILD_DIR --version V --cpack CPACK [--emulator WINE --windows]

Linux: the binary archive, with the program fully static, and the source
archive of the files that git tracks. Windows: the zip, with its texts in
CRLF.
"""

import argparse
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from harness import HEIGHTS, Report, prompts

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TWENTY = b" ".join(b"%d" % n for n in range(1, HEIGHTS + 1))


def make(args, report, folder, config, file_name, what):
    """Runs cpack with a configuration of the build and checks that it made
    the one archive file_name; returns its path, or None."""
    made = subprocess.run([args.cpack, "--config", os.path.join(args.build, config),
                           "-B", folder], capture_output=True, text=True)
    if made.returncode != 0:
        raise RuntimeError(made.stdout + made.stderr)
    archives = [name for name in os.listdir(folder)
                if name.endswith((".tar.gz", ".zip"))]
    report.check("the %s is named with the version" % what,
                 listing_problems(archives, [file_name]))
    return os.path.join(folder, file_name) if file_name in archives else None


def listing_problems(got, want):
    problems = ["not wanted: %s" % name for name in sorted(set(got) - set(want))]
    problems += ["missing: %s" % name for name in sorted(set(want) - set(got))]
    return problems


def runs(command, cwd):
    """The program says igaz to twenty different numbers."""
    done = subprocess.run(command, input=TWENTY, capture_output=True, cwd=cwd)
    if (done.stdout, done.returncode) != (prompts(HEIGHTS) + b"igaz", 0):
        return ["%s gave %r, status %d, %r" % (command[-1], done.stdout[-40:],
                                                done.returncode, done.stderr)]
    return []


def program_interpreter(path):
    """Whether an ELF file names a program interpreter, as every
    dynamically linked program does."""
    with open(path, "rb") as file:
        header = file.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            raise ValueError("not a 64-bit ELF file")
        offset, = struct.unpack_from("<Q", header, 32)
        size, count = struct.unpack_from("<HH", header, 54)
        for k in range(count):
            file.seek(offset + k * size)
            kind, = struct.unpack("<I", file.read(4))
            if kind == 3:  # PT_INTERP
                return True
    return False


def tracked_files():
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files"], capture_output=True,
                            text=True)
    return listed.stdout.split() if listed.returncode == 0 else None


def check_linux(args, report, folder):
    name = "magassag-%s-Linux-x86_64" % args.version
    path = make(args, report, folder, "CPackConfig.cmake", name + ".tar.gz",
                "binary archive")
    if not path:
        return
    with tarfile.open(path) as archive:
        files = [member.name for member in archive.getmembers() if member.isfile()]
        report.check("the binary archive holds program, manual page and texts",
                     listing_problems(files, [
                         name + "/bin/magassag",
                         name + "/share/man/man1/magassag.1",
                         name + "/share/doc/magassag/README.md",
                         name + "/share/doc/magassag/LICENSE"]))
        archive.extractall(folder)
    program = os.path.join(folder, name, "bin", "magassag")
    if os.path.exists(program):
        report.check("its program runs", runs([program], folder))
        report.check("its program is fully static",
                     ["it names a program interpreter"] if program_interpreter(program)
                     else [])


def check_source(args, report, folder):
    name = "magassag-%s" % args.version
    path = make(args, report, folder, "CPackSourceConfig.cmake", name + ".tar.gz",
                "source archive")
    if not path:
        return
    with tarfile.open(path) as archive:
        files = [member.name for member in archive.getmembers() if member.isfile()]
    tracked = tracked_files()
    if tracked is None:
        print("note: not a git checkout; the source archive is checked for build "
              "folders only")
        report.check("the source archive holds no build folder",
                     [path for path in files if "/build" in path or "/.git/" in path])
    else:
        report.check("the source archive holds the tracked files and nothing else",
                     listing_problems(files, [name + "/" + path for path in tracked]))


def check_windows(args, report, folder):
    name = "magassag-%s-win32" % args.version
    path = make(args, report, folder, "CPackConfig.cmake", name + ".zip", "zip")
    if not path:
        return
    with zipfile.ZipFile(path) as archive:
        files = [entry for entry in archive.namelist() if not entry.endswith("/")]
        report.check("the zip holds the program and its texts", listing_problems(
            files, [name + "/magassag.exe", name + "/README.txt", name + "/LICENSE.txt"]))
        for text, source in [("README.txt", "README.md"), ("LICENSE.txt", "LICENSE")]:
            if name + "/" + text not in files:
                continue
            with open(os.path.join(SOURCE, source), "rb") as original:
                want = original.read().replace(b"\n", b"\r\n")
            report.check("its %s is %s with CRLF line ends" % (text, source),
                         [] if archive.read(name + "/" + text) == want
                         else ["it differs"])
        archive.extractall(folder)
    program = os.path.join(folder, name, "magassag.exe")
    if os.path.exists(program):
        report.check("its program runs", runs([args.emulator, program], folder))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--emulator", default="", help="what runs the program")
    parser.add_argument("--windows", action="store_true", help="a Windows build")
    args = parser.parse_args()
    report = Report()
    checks = [check_windows] if args.windows else [check_linux, check_source]
    for check in checks:
        with tempfile.TemporaryDirectory() as folder:
            check(args, report, folder)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
