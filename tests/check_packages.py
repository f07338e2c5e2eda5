"""The release archives that cpack makes hold what a user takes home and
nothing from a build folder, each has a checksum file beside it, the same
commit gives the same bytes, and the program in them runs.

    check_packages.py BUILD_DIR --version V --pointer-size N --link KIND --cmake CMAKE
                      --cpack CPACK --git GIT [--emulator=WORD... --cross NAME]
                      [--windows]

The archives' names are what CMake wrote into the build's CPack files.

Linux: the binary archive, with the program a stripped PIE, static or
dynamic as the build links it, and the
source archive of what the last commit holds, wherever the checkout lies and
whatever its build folder is called. Windows: the zip, with its texts in
CRLF and the program stripped.
"""

import argparse
import contextlib
import hashlib
import io
import os
import re
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

from harness import HEIGHTS, TWENTY, Report, bounded, platform_options, prompts

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RELEASE_TIME = "1766000000"  # SOURCE_DATE_EPOCH for the archives made here


def succeed(command, env=None, preexec_fn=None):
    """Runs a command that must succeed; returns what it said."""
    done = subprocess.run(command, capture_output=True, text=True, env=env,
                          preexec_fn=preexec_fn, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(done.stdout + done.stderr)
    return done.stdout + done.stderr


def cpack(args, config, folder, env=None, umask=None, user=None):
    """Runs cpack with a configuration file, with more in the environment,
    under another umask or as another user when given; returns what it
    said."""
    def packager():
        if umask is not None:
            os.umask(umask)
        if user is not None:
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)

    environment = dict(os.environ, SOURCE_DATE_EPOCH=RELEASE_TIME)
    environment.update(env or {})
    return succeed([args.cpack, "--config", config, "-B", folder],
                   env=environment, preexec_fn=packager)


def archive_name(config):
    """The name, without its suffix, that a CPack file gives its archive."""
    with open(config, encoding="utf-8") as file:
        return re.search(r'^set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', file.read(),
                         re.MULTILINE).group(1)


def make(args, report, folder, config, suffix, what):
    """Makes the archive with a configuration of the build, checks its name
    and its checksum file, and keeps its bytes for check_same_bytes; returns
    its name, without the suffix, and its path, or None."""
    config = os.path.join(args.build, config)
    name = archive_name(config)
    file_name = name + suffix
    cpack(args, config, folder)
    archives = [name for name in os.listdir(folder)
                if name.endswith((".tar.gz", ".zip"))]
    report.check("the %s is named with the version" % what,
                 listing_problems(archives, [file_name])
                 + ([] if "-%s" % args.version in file_name
                    else ["%s does not hold %s" % (file_name, args.version)]))
    if file_name not in archives:
        return name, None
    path = os.path.join(folder, file_name)
    report.check("the %s has a SHA-256 file that sha256sum -c accepts" % what,
                 checksum_problems(path))
    report.check("every entry of the %s has owner 0, mode 0644 or 0755 and the "
                 "release time" % what, entry_problems(path))
    with open(path, "rb") as archive:
        MADE.append((what, config, file_name, archive.read()))
    return name, path


def entry_problems(path):
    """Every entry owned by user and group 0, naming none, of mode 0755 (a
    folder or a program) or 0644, with SOURCE_DATE_EPOCH as its time; in a
    zip, as a Unix entry without the field that holds a user and group."""
    problems = []
    epoch = int(RELEASE_TIME)
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for entry in archive.infolist():
                unix = entry.external_attr >> 16
                want = 0o755 if entry.is_dir() or entry.filename.endswith(".exe") \
                    else 0o644
                if entry.create_system != 3 or unix & 0o7777 != want:
                    problems.append("%s: mode %o, want %o" % (entry.filename, unix, want))
                if b"ux" in extra_fields(entry.extra):
                    problems.append("%s: names a user and group" % entry.filename)
                if entry.date_time != time.gmtime(epoch)[:6]:
                    problems.append("%s: time %s" % (entry.filename, entry.date_time))
        return problems
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            want = 0o755 if member.isdir() or "/bin/" in member.name \
                or runnable_source(member.name) else 0o644
            if member.mode != want:
                problems.append("%s: mode %o, want %o" % (member.name, member.mode, want))
            if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "", ""):
                problems.append("%s: owner %d/%d %s/%s" % (member.name, member.uid,
                                                          member.gid, member.uname,
                                                          member.gname))
            if member.mtime != epoch:
                problems.append("%s: time %d" % (member.name, member.mtime))
    return problems


def runnable_source(name):
    """Whether the source file that an entry of the source archive holds is
    one that its owner may run, here in the source folder."""
    source = os.path.join(SOURCE, name.partition("/")[2])
    return os.path.isfile(source) and bool(os.stat(source).st_mode & stat.S_IXUSR)


def extra_fields(extra):
    """The IDs of a zip entry's extra fields, as two bytes each."""
    ids, k = [], 0
    while k + 4 <= len(extra):
        size, = struct.unpack_from("<H", extra, k + 2)
        ids.append(extra[k:k + 2][::-1])  # little-endian: 0x7875 reads "ux"
        k += 4 + size
    return ids


MADE = []  # what, configuration, file name and bytes of each archive made


def check_same_bytes(args, report):
    """Each archive made again with the same SOURCE_DATE_EPOCH, from files
    whose times have all changed, under a umask that lets no one else in,
    in a time zone far from UTC: the same bytes, so none of these reach the
    archive."""
    packers = [("from files of other times", {}, None),
               ("under umask 077", {}, 0o077),
               ("in another time zone", {"TZ": "Asia/Tokyo"}, None)]
    with other_times(inputs(args)):
        for what, config, file_name, made in MADE:
            for how, env, umask in packers:
                with tempfile.TemporaryDirectory() as again:
                    cpack(args, config, again, env=env, umask=umask)
                    report.check("the %s is made again %s with the same bytes"
                                 % (what, how),
                                 same_bytes(os.path.join(again, file_name), made))


def same_bytes(path, made):
    """Nothing, or where the archive at path differs from the bytes made."""
    with open(path, "rb") as archive:
        remade = archive.read()
    if remade == made:
        return []
    return ["the two differ"] + [
        "%s: %s, then %s" % (name, first, second)
        for (name, first), (_, second) in zip(entries(made), entries(remade))
        if first != second][:5]


def entries(archive):
    """The name and the fields of each entry of an archive's bytes."""
    if archive.startswith(b"PK"):
        with zipfile.ZipFile(io.BytesIO(archive)) as opened:
            return [(entry.filename, (entry.date_time, entry.external_attr,
                                      entry.extra, entry.CRC))
                    for entry in opened.infolist()]
    with tarfile.open(fileobj=io.BytesIO(archive)) as opened:
        return [(member.name, member.get_info()) for member in opened.getmembers()]


def check_empty_epoch(args, report):
    """A SOURCE_DATE_EPOCH that is set but empty, as $(git log ...) gives
    without git, stops cpack and says why, rather than taking today."""
    for _, config, _, _ in MADE[:1]:
        with tempfile.TemporaryDirectory() as folder:
            try:
                cpack(args, config, folder, env={"SOURCE_DATE_EPOCH": ""})
                problems = ["cpack succeeded"]
            except RuntimeError as failed:
                said = str(failed)
                problems = [] if "SOURCE_DATE_EPOCH is set but empty" in said \
                    else ["cpack said: %s" % said[-400:]]
        report.check("an empty SOURCE_DATE_EPOCH stops cpack", problems)


OTHER_USER = 65534  # nobody, on most systems


def check_other_user(args, report, folder):
    """The binary archive or the zip made by another user, from the same
    install tree: the same bytes. Only root can become another user, and the
    other user needs a Python of its own to run."""
    configs = [config for _, config, _, _ in MADE]
    python = os.geteuid() == 0 and other_users_python(configs)
    if not python:
        print("note: the archives are not made as another user here: that needs "
              "root, a Python that user can run and a build folder it can read")
        return
    # Not the source archive: it is made from the checkout, which the other
    # user may not read. The build's is made from its install tree, stripped
    # as cpack strips; for a PE file strip writes the time, which it takes
    # from SOURCE_DATE_EPOCH.
    binaries = [archive for archive in MADE if archive[0] != "source archive"]
    if not binaries:
        return
    what, config, file_name, made = binaries[0]
    tree = os.path.join(folder, "installed")
    succeed([args.cmake, "--install", args.build, "--strip", "--prefix", tree],
            env=dict(os.environ, SOURCE_DATE_EPOCH=RELEASE_TIME))
    other = os.path.join(folder, "as-other-user.cmake")
    with open(other, "w", encoding="utf-8") as file:
        file.write('include("%s")\n' % config
                   + 'set(CPACK_INSTALL_CMAKE_PROJECTS "")\n'
                   + 'set(CPACK_INSTALLED_DIRECTORIES "%s;.")\n' % tree
                   + 'set(CPACK_MAGASSAG_PYTHON "%s")\n' % python)
    made_there = os.path.join(folder, "as-other-user")
    os.mkdir(made_there)
    readable_by_all(folder)
    os.chmod(made_there, 0o777)
    cpack(args, other, made_there, user=OTHER_USER)
    report.check("the %s is made by another user with the same bytes" % what,
                 same_bytes(os.path.join(made_there, file_name), made))


def readable_by_all(folder):
    """The folder and all below it readable by anyone, and its folders open;
    who may run a file is left as it is."""
    for top, folders, names in os.walk(folder):
        for name in folders:
            os.chmod(os.path.join(top, name), 0o755)
        for name in names:
            path = os.path.join(top, name)
            os.chmod(path, os.stat(path).st_mode | 0o444)
    os.chmod(folder, 0o755)


def other_users_python(readable):
    """A Python 3 that OTHER_USER can run, and with which it can read the
    files readable; or None."""
    for python in [sys.executable, "/usr/bin/python3", "/usr/local/bin/python3"]:
        try:
            subprocess.run([python, "-c", "import sys\nfor path in sys.argv[1:]: "
                            "open(path).close()"] + readable,
                           check=True, timeout=60, stderr=subprocess.DEVNULL,
                           preexec_fn=lambda: (os.setgroups([]), os.setgid(OTHER_USER),
                                               os.setuid(OTHER_USER)))
            return python
        except (OSError, subprocess.SubprocessError):
            continue
    return None


# What the build makes at configure time and installs as it is.
CONFIGURED = ["magassag.1", "README.txt", "NEWS.txt", "LICENSE.txt"]


def inputs(args):
    """The files that go into the archives as they are: the sources and the
    texts configured from them. Not the build system's files nor the
    program, lest cpack's build step take them for out of date and make them
    again; the program in an archive is a stripped copy, made anew anyway."""
    found = []
    for top, folders, names in os.walk(SOURCE):
        folders[:] = [name for name in folders
                      if name != ".git" and not name.startswith("build")
                      and os.path.join(top, name) != args.build]
        found += [os.path.join(top, name) for name in names]
    return found + [os.path.join(args.build, name) for name in CONFIGURED
                    if os.path.exists(os.path.join(args.build, name))]


@contextlib.contextmanager
def other_times(paths):
    """The files' times set to one long past, and back again afterwards: a
    time older than what was made of them, so that nothing is made again."""
    kept = {path: os.stat(path) for path in paths}
    try:
        for path in kept:
            os.utime(path, (1000000000, 1000000000))
        yield
    finally:
        for path, was in kept.items():
            os.utime(path, ns=(was.st_atime_ns, was.st_mtime_ns))


def checksum_problems(path):
    """The file beside the archive holds one line as sha256sum writes it:
    the hash, two spaces (or a space and a star) and the archive's name."""
    try:
        with open(path + ".sha256", encoding="ascii") as file:
            said = file.read()
    except OSError as error:
        return [str(error)]
    line = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)\n", said)
    if not line:
        return ["not as sha256sum writes: %r" % said]
    with open(path, "rb") as archive:
        digest = hashlib.sha256(archive.read()).hexdigest()
    problems = [] if line.group(1) == digest else ["the hash is not the archive's"]
    if line.group(2) != os.path.basename(path):
        problems.append("it names %s" % line.group(2))
    return problems


def listing_problems(got, want):
    problems = ["not wanted: %s" % name for name in sorted(set(got) - set(want))]
    problems += ["missing: %s" % name for name in sorted(set(want) - set(got))]
    return problems


def runs(command, cwd):
    """The program says igaz to twenty different numbers."""
    stdout, stderr, status = bounded(command, TWENTY, cwd=cwd)
    if (stdout, status) != (prompts(HEIGHTS) + b"igaz", 0):
        return ["%s gave %r, status %s, %r" % (command[-1], stdout[-40:], status,
                                                stderr)]
    return []


def elf_problems(path, pointer_size, link):
    """What keeps an ELF file from being a stripped PIE of the build's word
    size, linked as the build says: position-independent (of type ET_DYN),
    naming a program interpreter when it is linked dynamically and none when
    statically, and with no symbol table."""
    with open(path, "rb") as file:
        image = file.read()
    if image[:4] != b"\x7fELF":
        return ["not an ELF file"]
    wide = {1: False, 2: True}.get(image[4])
    if wide != (pointer_size == 8):
        return ["ELF class %d, but the build's pointers have %d bytes"
                % (image[4], pointer_size)]
    order = "<" if image[5] == 1 else ">"
    kind, = struct.unpack_from(order + "H", image, 16)
    if wide:
        segments, sections = struct.unpack_from(order + "QQ", image, 32)
        segment_size, segment_count, section_size, section_count = \
            struct.unpack_from(order + "HHHH", image, 54)
    else:
        segments, sections = struct.unpack_from(order + "II", image, 28)
        segment_size, segment_count, section_size, section_count = \
            struct.unpack_from(order + "HHHH", image, 42)
    problems = [] if kind == 3 else ["of type %d, not ET_DYN: not position-independent"
                                     % kind]
    interpreter = any(struct.unpack_from(order + "I", image,
                                         segments + k * segment_size)[0] == 3
                      for k in range(segment_count))  # PT_INTERP
    if interpreter != (link == "dynamic"):
        problems.append("it names a program interpreter: not static" if interpreter
                        else "it names no program interpreter: not dynamic")
    if any(struct.unpack_from(order + "I", image, sections + k * section_size + 4)[0]
           == 2 for k in range(section_count)):  # SHT_SYMTAB
        problems.append("it has a symbol table: not stripped")
    return problems


def pe_problems(path):
    """A PE file with no COFF symbols and no debugging sections is stripped.
    The header's pointer to the symbol table tells nothing: strip leaves it
    set for the string table that holds the long section names."""
    with open(path, "rb") as file:
        image = file.read()
    header, = struct.unpack_from("<I", image, 0x3C)
    sections, symbols, count = struct.unpack_from("<HxxxxII", image, header + 6)
    optional_size, = struct.unpack_from("<H", image, header + 20)
    table = header + 24 + optional_size
    strings = symbols + 18 * count  # after the symbols, each of 18 bytes

    def name(k):
        short = image[table + 40 * k:table + 40 * k + 8].rstrip(b"\0")
        if short.startswith(b"/"):  # /OFFSET into the string table
            start = strings + int(short[1:])
            return image[start:image.index(b"\0", start)]
        return short

    problems = ["it has %d symbols: not stripped" % count] if count else []
    problems += ["it has the section %s: not stripped" % name(k).decode(errors="replace")
                 for k in range(sections) if name(k).startswith(b".debug")]
    return problems


def tracked_files(git, checkout):
    """The files of the last commit below the checkout's folder, as git
    tells them, which may be part of a larger repository; None where git has
    none."""
    if not git:
        return None
    listed = subprocess.run([git, "-C", checkout, "ls-tree", "-r", "--name-only",
                             "HEAD"], capture_output=True, text=True)
    return (listed.stdout.split() or None) if listed.returncode == 0 else None


def files_in(path):
    with tarfile.open(path) as archive:
        return {member.name: archive.extractfile(member).read()
                for member in archive.getmembers() if member.isfile()}


def check_linux(args, report, folder):
    name, path = make(args, report, folder, "CPackConfig.cmake", ".tar.gz",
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
                         name + "/share/doc/magassag/NEWS",
                         name + "/share/doc/magassag/LICENSE"]))
        archive.extractall(folder)
    program = os.path.join(folder, name, "bin", "magassag")
    if os.path.exists(program):
        if args.cross and not args.emulator:
            print("note: %s was not found; the archive's program is not run"
                  % args.cross)
        else:
            report.check("its program runs", runs(args.emulator + [program], folder))
        report.check("its program is a stripped PIE, linked %sally" % args.link,
                     elf_problems(program, args.pointer_size, args.link))


def configure(args, source, build):
    succeed([args.cmake, "-S", source, "-B", build, "-DBUILD_TESTING=OFF"])


def check_source(args, report, folder):
    name, path = make(args, report, folder, "CPackSourceConfig.cmake", ".tar.gz",
                      "source archive")
    if not path:
        return
    files = files_in(path)
    tracked = tracked_files(args.git, SOURCE)
    if tracked is None:
        print("note: not a git checkout; the source archive is checked for build "
              "folders only")
        report.check("the source archive holds no build folder",
                     [path for path in files if "/build" in path or "/.git/" in path])
    else:
        report.check("the source archive holds the last commit's files, no other",
                     listing_problems(files, [name + "/" + path for path in tracked]))
        check_clone(args, report, folder, name)
        check_in_larger_repository(args, report, folder, name)
    check_unpacked(args, report, folder, name, path)


def check_clone(args, report, folder, name):
    """A clone below a folder named builds, as CI runners keep checkouts, with
    an edit that is not committed: the archive is the commit."""
    clone = os.path.join(folder, "builds", "group", "magassag")
    succeed([args.git, "clone", "--quiet", SOURCE, clone])
    edited = os.path.join(clone, "README.md")
    with open(edited, "rb") as file:
        committed = file.read()
    with open(edited, "ab") as file:
        file.write(b"\nAn edit that was not committed.\n")
    build = os.path.join(clone, "build")
    configure(args, clone, build)
    made = os.path.join(folder, "from-clone")
    said = cpack(args, os.path.join(build, "CPackSourceConfig.cmake"), made)
    files = files_in(os.path.join(made, name + ".tar.gz"))
    tracked = tracked_files(args.git, clone)
    report.check("from a checkout below builds/, the source archive is git ls-files",
                 listing_problems(files, [name + "/" + path for path in tracked]))
    report.check("an edit that was not committed is not in it, and cpack says so",
                 (["the edit is in it"]
                  if files.get(name + "/README.md") != committed else [])
                 + ([] if "README.md" in said and "not committed" in said
                    else ["cpack said: %s" % said]))


def check_in_larger_repository(args, report, folder, name):
    """The project as a folder of a larger repository, vendor/magassag, with
    an edit and a file that are not committed: the archive is that folder's
    part of the last commit."""
    outer = os.path.join(folder, "larger")
    project = os.path.join(outer, "vendor", "magassag")
    os.makedirs(project)
    committed = os.path.join(folder, "committed.tar")
    succeed([args.git, "-C", SOURCE, "archive", "--format=tar", "--output", committed,
             "HEAD"])
    with tarfile.open(committed) as archive:
        archive.extractall(project)
    with open(os.path.join(outer, "README"), "w", encoding="utf-8") as file:
        file.write("A repository that holds more than magassag.\n")
    git = [args.git, "-C", outer, "-c", "user.name=test", "-c", "user.email=test@invalid"]
    succeed(git + ["init", "--quiet"])
    succeed(git + ["add", "."])
    succeed(git + ["commit", "--quiet", "-m", "vendored"])
    with open(os.path.join(project, "README.md"), "ab") as file:
        file.write(b"\nAn edit that was not committed.\n")
    with open(os.path.join(project, "stray.txt"), "w", encoding="utf-8") as file:
        file.write("not committed\n")
    build = os.path.join(project, "build")
    configure(args, project, build)
    made = os.path.join(folder, "from-larger")
    said = cpack(args, os.path.join(build, "CPackSourceConfig.cmake"), made)
    files = files_in(os.path.join(made, name + ".tar.gz"))
    listed = succeed(git + ["ls-tree", "-r", "--name-only", "HEAD:vendor/magassag"])
    report.check("from a folder of a larger repository, the source archive is its "
                 "part of the last commit",
                 listing_problems(files, [name + "/" + path
                                          for path in listed.split()]))
    report.check("an edit in that folder that was not committed is not in it, and "
                 "cpack says so",
                 ([] if b"not committed" not in files.get(name + "/README.md", b"")
                  else ["the edit is in it"])
                 + ([] if "README.md" in said and "not committed" in said
                    else ["cpack said: %s" % said]))


def check_unpacked(args, report, folder, name, path):
    """The unpacked source archive, built in a folder out/ inside it: its own
    source archive holds what it came from, and no out/."""
    unpacked = os.path.join(folder, "unpacked")
    with tarfile.open(path) as archive:
        archive.extractall(unpacked)
    source = os.path.join(unpacked, name)
    build = os.path.join(source, "out")
    configure(args, source, build)
    made = os.path.join(folder, "from-unpacked")
    cpack(args, os.path.join(build, "CPackSourceConfig.cmake"), made)
    files = files_in(os.path.join(made, name + ".tar.gz"))
    report.check("from the unpacked source, built in out/, the same files and no out/",
                 listing_problems(files, files_in(path)))


def check_windows(args, report, folder):
    name, path = make(args, report, folder, "CPackConfig.cmake", ".zip", "zip")
    if not path:
        return
    texts = [("README.txt", "README.md"), ("NEWS.txt", "NEWS"),
             ("LICENSE.txt", "LICENSE")]
    with zipfile.ZipFile(path) as archive:
        files = [entry for entry in archive.namelist() if not entry.endswith("/")]
        report.check("the zip holds the program and its texts", listing_problems(
            files, [name + "/magassag.exe"] + [name + "/" + text for text, _ in texts]))
        for text, source in texts:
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
        if args.emulator:
            report.check("its program runs", runs(args.emulator + [program], folder))
        else:
            print("note: wine was not found; the zip's program is not run")
        report.check("its program is stripped", pe_problems(program))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--pointer-size", type=int, required=True,
                        help="the build's pointer size in bytes")
    parser.add_argument("--link", choices=["static", "dynamic"], default="static",
                        help="how the build links the program")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--git", default="/usr/bin/git")
    args = platform_options(parser).parse_args()
    if not os.path.exists(args.git):
        print("note: git was not found; the source archive is checked as outside "
              "a checkout")
        args.git = ""
    report = Report()
    checks = [check_windows] if args.windows else [check_linux, check_source]
    for check in checks:
        with tempfile.TemporaryDirectory() as folder:
            check(args, report, folder)
    check_same_bytes(args, report)
    check_empty_epoch(args, report)
    with tempfile.TemporaryDirectory() as folder:
        check_other_user(args, report, folder)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
