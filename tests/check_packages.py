"""The release archives: what the targets package and package_source make,
and what cmake/make_archive.py, which makes them, makes and refuses. Nothing
in the source folder or the build folder is changed: the targets run in a
build of this test's own, and what is made again from other files is made
from copies.

    check_packages.py BUILD --version V --processor P --pointer-size N
                      --link KIND --cmake CMAKE --config NAME --git GIT
                      [--emulator=WORD... --cross NAME] [--windows]

The targets, run once each in a fresh build configured as BUILD is: each
archive is named as the README names it, with the version and processor
filled in; its SHA-256 file is as sha256sum writes it; an archive and a
checksum left by an earlier run are gone first; every entry has owner 0,
mode 0644 or 0755 and the release time, under one top folder. Linux: the
binary archive holds the install tree, its texts with LF line ends and its
program a stripped PIE, static or dynamic as the build links it, that runs;
the source archive holds what the last commit holds. Windows: the zip holds
the program, stripped, and its texts with CRLF line ends.

make_archive.py, run directly on copies and small trees: the same bytes
under another umask, time zone, user, output folder, file times and leading
zeros in SOURCE_DATE_EPOCH; nothing left, and one message, for a bad
SOURCE_DATE_EPOCH, a link, a full disk at the archive or at its checksum, a
build that fails and a stop by signal; the source archive of checkouts of
every kind, as HACKING's release section tells.
"""

import hold_stops  # noqa: F401 (first)

import argparse
import calendar
import hashlib
import io
import locale
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor

import supervise
from harness import (HEIGHTS, TWENTY, Report, platform_options, prompts, skip,
                     watch_for_leftovers)
from supervise import attempt, bounded, start, end

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
MAKE_ARCHIVE = os.path.join(SOURCE, "cmake", "make_archive.py")
RELEASE_TIME = "1766000000"  # SOURCE_DATE_EPOCH for the archives made here
OTHER_USER = 65534  # nobody, on most systems
# git asked here rewrites nothing of a checkout's, not even its index.
GIT_ENVIRONMENT = dict(os.environ, GIT_OPTIONAL_LOCKS="0")
# What the source archive leaves out outside a checkout, as the build gives it.
IGNORED = ["--ignore=^\\.git(/|$)", "--ignore=^build[^/]*/", "--ignore=(^|/)__pycache__/"]


def succeed(command, env=None, preexec_fn=None, cwd=None):
    """Runs a command that must succeed, within ten minutes; returns what it
    said. A test that is stopped ends it too."""
    out, err, status = bounded(command, timeout=600, env=env or GIT_ENVIRONMENT,
                               preexec_fn=preexec_fn, cwd=cwd)
    said = (out + err).decode(errors="replace")
    if status != 0:
        raise RuntimeError("%s (%s)" % (said, status))
    return said


def packer(umask=None, user=False):
    """What a packager's process sets before it starts: a umask, another
    user."""
    def set_up():
        if umask is not None:
            os.umask(umask)
        if user:
            as_other_user()
    return set_up


def make_archive(archive, *words, env=None, umask=None, user=False, python=None,
                 epoch=RELEASE_TIME, cwd=None):
    """Runs make_archive.py for archive, with epoch as SOURCE_DATE_EPOCH
    (None: unset); returns its status and what it said, as one line."""
    os.makedirs(os.path.dirname(archive), exist_ok=True)
    environment = dict(GIT_ENVIRONMENT, SOURCE_DATE_EPOCH=epoch or "")
    if epoch is None:
        del environment["SOURCE_DATE_EPOCH"]
    environment.update(env or {})
    out, err, status = bounded([python or sys.executable, "-B", MAKE_ARCHIVE, archive]
                               + list(words), timeout=600, env=environment,
                               preexec_fn=packer(umask, user), cwd=cwd)
    return status, " ".join((out + err).decode(errors="replace").split())


def made(archive, *words, **keywords):
    """Makes an archive that must be made; returns what make_archive.py
    said."""
    status, said = make_archive(archive, *words, **keywords)
    if status != 0:
        raise RuntimeError("make_archive.py %s: %s (%s)" % (archive, said[-600:], status))
    return said


def refused(archive, said_then, *words, **keywords):
    """What is wrong when make_archive.py is to fail for archive, where an
    earlier run left an archive and a checksum, saying said_then in its one
    message, and leave nothing of the archive's name."""
    folder = os.path.dirname(archive)
    os.makedirs(folder, exist_ok=True)
    for stale in [archive, archive + ".sha256"]:
        with open(stale, "wb") as file:
            file.write(b"made before\n")
    status, said = make_archive(archive, *words, **keywords)
    problems = ["it succeeded"] if status == 0 else []
    if said_then not in said or not said.startswith("make_archive.py: "):
        problems.append("it said: %s" % said[-600:])
    return problems + left_problems(folder, os.path.basename(archive))


def left_problems(folder, name):
    return ["%s is left" % left for left in sorted(os.listdir(folder))
            if left.startswith(name)]


def committed_copy(folder):
    """The last commit's files, unpacked into folder as the commit holds
    them: git archive is asked with none of the packager's config, which
    could give them CRLF line ends."""
    os.makedirs(folder)
    committed = os.path.join(folder, "committed.tar")
    git("-c", "core.autocrlf=false", "-c", "core.eol=lf", "-C", SOURCE, "archive",
        "--format=tar", "--output", committed, "HEAD",
        env=dict(GIT_ENVIRONMENT, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1"))
    unpack(committed, folder)
    os.remove(committed)
    return folder


def git(*words, cwd=None, env=None):
    """Runs git, as a user of its own, in cwd; returns what it said. It does
    no upkeep of the repository after its work: from git 2.47 a commit
    starts that in the background, where it would outlive the test."""
    return succeed([GIT[0], "-c", "user.name=test", "-c", "user.email=test@invalid",
                    "-c", "maintenance.auto=false", "-c", "gc.auto=0"]
                   + list(words), cwd=cwd, env=env)



class Held:
    """An entry of an archive: its name (a folder's without its "/"),
    whether it is a folder, its mode, who owns it (for a zip: whether it
    says so), its time in seconds since 1970, its content, and all its
    header's fields."""

    def __init__(self, name, folder, mode, owner, mtime, content, fields):
        self.name, self.folder, self.mode, self.owner = name, folder, mode, owner
        self.mtime, self.content, self.fields = mtime, content, fields


def held(archive):
    """The entries of an archive, given as its path or its bytes."""
    data = read(archive) if isinstance(archive, str) else archive
    if data.startswith(b"PK"):
        with zipfile.ZipFile(io.BytesIO(data)) as opened:
            return [Held(entry.filename.rstrip("/"), entry.is_dir(),
                         entry.external_attr >> 16 if entry.create_system == 3 else None,
                         b"ux" in extra_fields(entry.extra),
                         calendar.timegm(entry.date_time + (0, 0, 0)),
                         opened.read(entry),
                         (entry.date_time, entry.external_attr, entry.extra, entry.CRC))
                    for entry in opened.infolist()]
    with tarfile.open(fileobj=io.BytesIO(data), encoding="utf-8") as opened:
        return [Held(member.name, member.isdir(), member.mode,
                     (member.uid, member.gid, member.uname, member.gname), member.mtime,
                     opened.extractfile(member).read() if member.isfile() else b"",
                     member.get_info())
                for member in opened.getmembers()]



def unpack(path, folder):
    """Unpacks a tar or a zip into folder; where Python can, a tar's entries
    are kept from landing outside it, as its own default will be."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as opened:
            opened.extractall(folder)
        return
    with tarfile.open(path, encoding="utf-8") as opened:
        if hasattr(tarfile, "data_filter"):
            opened.extractall(folder, filter="data")
        else:
            opened.extractall(folder)


def files_in(archive):
    """The content of each file of an archive, by name."""
    return {entry.name: entry.content for entry in held(archive) if not entry.folder}



def top_folder(file_name):
    return re.sub(r"\.(tar\.gz|zip)$", "", file_name)


def top_folder_problems(path, top):
    names = [entry.name for entry in held(path)]
    problems = [] if top in names else ["no entry %s/" % top]
    return problems + ["%s: not in %s/" % (name, top) for name in names
                       if name.split("/")[0] != top or ".." in name.split("/")
                       or name.startswith("/")]


def read(path):
    with open(path, "rb") as file:
        return file.read()


def entry_problems(path):
    """Every entry owned by user and group 0, naming none, of mode 0755 (a
    folder or a program) or 0644, with SOURCE_DATE_EPOCH as its time; in a
    zip, as a Unix entry without the field that holds a user and group."""
    problems = []
    zipped = path.endswith(".zip")
    for entry in held(path):
        want = 0o755 if entry.folder or (entry.name.endswith(".exe") if zipped else
                                         "/bin/" in entry.name
                                         or runnable_source(entry.name)) else 0o644
        if entry.mode is None or entry.mode & 0o7777 != want:
            problems.append("%s: mode %s, want %o" % (entry.name, "%o" % entry.mode
                                                      if entry.mode is not None
                                                      else "not a Unix one", want))
        if entry.owner != (False if zipped else (0, 0, "", "")):
            problems.append("%s: owner %s" % (entry.name, entry.owner))
        if entry.mtime != int(RELEASE_TIME):
            problems.append("%s: time %d" % (entry.name, entry.mtime))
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



def same_bytes(path, made):
    """Nothing, or where the archive at path differs from the bytes made."""
    if not os.path.exists(path):
        return ["%s was not made" % path]
    remade = read(path)
    if remade == made:
        return []
    return ["the two differ"] + [
        "%s: %s, then %s" % (first.name, first.fields, second.fields)
        for first, second in zip(held(made), held(remade))
        if (first.name, first.fields, first.content)
        != (second.name, second.fields, second.content)][:5]



def redated(top):
    """Every file and folder below top given a time long past."""
    for path, folders, names in os.walk(top):
        for name in folders + names:
            os.utime(os.path.join(path, name), (1000000000, 1000000000),
                     follow_symlinks=False)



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


def as_other_user():
    os.setgroups([])
    os.setgid(OTHER_USER)
    os.setuid(OTHER_USER)


def other_users_python(readable):
    """A Python 3 that OTHER_USER can run, and with which it can read the
    files readable; or None."""
    for python in [sys.executable, "/usr/bin/python3", "/usr/local/bin/python3"]:
        try:
            _, _, status = bounded([python, "-c", "import sys\nfor path in "
                                    "sys.argv[1:]: open(path).close()"] + readable,
                                   preexec_fn=as_other_user)
        except OSError:  # not there, or not for that user to run
            continue
        if status == 0:
            return python
    return None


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
    digest = hashlib.sha256(read(path)).hexdigest()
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




# The build's own archives.

def cache(build):
    """The entries of a build's CMakeCache.txt, by name."""
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8",
              errors="replace") as file:
        for line in file:
            found = re.match(r"([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if found:
                values[found.group(1)] = found.group(2)
    return values


def configure(args, source, build, env=None, options=()):
    """Configures a build of source as the tested build is configured: its
    generator, compiler, flags, toolchain and link; without tests, and with
    the Python that runs this test; then with the options given."""
    values = cache(args.build)
    options = ["-G", values["CMAKE_GENERATOR"], "-DBUILD_TESTING=OFF",
               "-DPython3_EXECUTABLE=" + sys.executable] + list(options)
    for name in ["CMAKE_TOOLCHAIN_FILE", "CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS",
                 "CMAKE_BUILD_TYPE", "MAGASSAG_STATIC"]:
        if values.get(name):
            options.append("-D%s=%s" % (name, values[name]))
    succeed([args.cmake, "-S", source, "-B", build] + options, env=env)


def readme_names(args):
    """The archives as the README names them, by what they are."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as file:
        named = set(re.findall(r"`(magassag-VERSION[^` ]*\.(?:tar\.gz|zip))`", file.read()))
    names = {}
    for name in named:
        what = "zip" if name.endswith(".zip") else \
            "binary archive" if "-Linux-" in name else "source archive"
        names[what] = name.replace("VERSION", args.version).replace(
            "PROCESSOR", args.processor).replace("win32", "win%d" % (8 * args.pointer_size))
    return names


def targets(args, folder):
    """Runs the targets in a build of their own, where an earlier run left an
    archive and a checksum of each name; returns the build folder and the
    checks' problems."""
    build = os.path.join(folder, "build")
    configure(args, SOURCE, build)
    names = readme_names(args)
    wanted = ["zip"] if args.windows else ["binary archive", "source archive"]
    checks = [("the README names the %s" % what,
               [] if what in names else ["no name of it found"]) for what in wanted]
    wanted = [what for what in wanted if what in names]
    for what in wanted:
        for stale in [names[what], names[what] + ".sha256"]:
            with open(os.path.join(build, stale), "wb") as file:
                file.write(b"made before\n")
    said = succeed([args.cmake, "--build", build, "--config", args.config, "--target"]
                   + (["package"] if args.windows else ["package", "package_source"]),
                   env=dict(GIT_ENVIRONMENT, SOURCE_DATE_EPOCH=RELEASE_TIME))
    archives = sorted(name for name in os.listdir(build)
                      if name.endswith((".tar.gz", ".zip")))
    checks.append(("the targets make the archives the README names, and no other",
                   listing_problems(archives, [names[what] for what in wanted])))
    for what in wanted:
        path = os.path.join(build, names[what])
        if not os.path.exists(path):
            continue
        checks += [
            ("the %s has a SHA-256 file that sha256sum -c accepts" % what,
             checksum_problems(path)),
            ("every entry of the %s has owner 0, mode 0644 or 0755 and the release "
             "time" % what, entry_problems(path)),
            ("the %s holds one top folder, %s, with an entry of its own, and no name "
             "that leads out of it" % (what, top_folder(names[what])),
             top_folder_problems(path, top_folder(names[what]))),
        ]
    if "not committed" in said and not args.windows:
        print("note: the source archive holds the last commit; the checkout has "
              "changes that are not in it")
    return build, {what: os.path.join(build, names[what]) for what in wanted
                   if os.path.exists(os.path.join(build, names[what]))}, checks


def binary_contents(args, folder, path):
    name = top_folder(os.path.basename(path))
    files = files_in(path)
    checks = [("the binary archive holds program, manual page and texts",
               listing_problems(files, [name + "/bin/magassag",
                                        name + "/share/man/man1/magassag.1"]
                                + [name + "/share/doc/magassag/" + text
                                   for text in ["README.md", "NEWS", "LICENSE"]]))]
    for text in ["README.md", "NEWS", "LICENSE"]:
        got = files.get(name + "/share/doc/magassag/" + text)
        if got is not None:
            checks.append(("its %s is the source's with LF line ends" % text,
                           [] if got == source_text(text, b"\n") else ["it differs"]))
    unpack(path, folder)
    program = os.path.join(folder, name, "bin", "magassag")
    if os.path.exists(program):
        checks += unpacked_runs(args, folder, program)
        checks.append(("its program is a stripped PIE, linked %sally" % args.link,
                       elf_problems(program, args.pointer_size, args.link)))
    return checks


def zip_contents(args, folder, path):
    name = top_folder(os.path.basename(path))
    texts = [("README.txt", "README.md"), ("NEWS.txt", "NEWS"), ("LICENSE.txt", "LICENSE")]
    files = files_in(path)
    checks = [("the zip holds the program and its texts", listing_problems(
        files, [name + "/magassag.exe"] + [name + "/" + text for text, _ in texts]))]
    for text, source in texts:
        if name + "/" + text in files:
            checks.append(("its %s is %s with CRLF line ends" % (text, source),
                           [] if files[name + "/" + text] == source_text(source, b"\r\n")
                           else ["it differs"]))
    unpack(path, folder)
    program = os.path.join(folder, name, "magassag.exe")
    if os.path.exists(program):
        checks += unpacked_runs(args, folder, program)
        checks.append(("its program is stripped", pe_problems(program)))
    return checks


def source_text(name, newline):
    """A text of the source folder, with the line ends given."""
    return read(os.path.join(SOURCE, name)).replace(b"\r\n", b"\n").replace(b"\n", newline)


def unpacked_runs(args, folder, program):
    if args.cross and not args.emulator:
        print("note: %s was not found; the archive's program is not run" % args.cross)
        return []
    return [("its program runs", runs(args.emulator + [program], folder))]


def crlf_clone_checks(args, folder, path):
    """A clone that a packager's core.autocrlf gave CRLF line ends, built
    and packed by its target: the same bytes as from a plain checkout, its
    texts installed with LF line ends."""
    home = os.path.join(folder, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".gitconfig"), "w", encoding="utf-8") as file:
        file.write("[core]\n\tautocrlf = true\n")
    environment = dict(GIT_ENVIRONMENT, HOME=home, XDG_CONFIG_HOME=home)
    cloned = os.path.join(folder, "crlf")
    succeed([GIT[0], "clone", "--quiet", "--no-hardlinks", SOURCE, cloned],
            env=environment)
    if b"\r\n" not in read(os.path.join(cloned, "NEWS")):
        return [("a clone with CRLF line ends", ["git gave the clone no CRLF"])]
    build = os.path.join(folder, "build")
    configure(args, cloned, build, env=environment)
    succeed([args.cmake, "--build", build, "--config", args.config, "--target", "package"],
            env=dict(environment, SOURCE_DATE_EPOCH=RELEASE_TIME))
    again = os.path.join(build, os.path.basename(path))
    return [("from a clone that core.autocrlf gave CRLF line ends, the binary "
             "archive has the same bytes", same_bytes(again, read(path)))]


def tracked_files(checkout):
    """The files of the last commit in the checkout's folder, as git tells
    them; None where git has none."""
    if not GIT[0]:
        return None
    listed, _, status = bounded([GIT[0], "-C", checkout, "ls-tree", "-r", "-z",
                                 "--name-only", "HEAD"], env=GIT_ENVIRONMENT)
    names = [os.fsdecode(name) for name in listed.split(b"\0") if name]
    return (names or None) if status == 0 else None


def source_contents(path, tracked):
    """The source archive holds what the last commit holds, tracked (None
    outside a checkout)."""
    name = top_folder(os.path.basename(path))
    files = files_in(path)
    if tracked is None:
        print("note: not a git checkout; the source archive is checked for build "
              "folders only")
        return [("the source archive holds no build folder",
                 [file for file in files if "/build" in file or "/.git/" in file])]
    return [("the source archive holds the last commit's files, no other",
             listing_problems(files, [name + "/" + file for file in tracked]))]


# The same bytes, whoever packs, however.

def installed_copy(args, build, folder):
    """The build's install tree, stripped as the target strips it, in
    folder/installed; the time that strip writes into a PE file is taken
    from SOURCE_DATE_EPOCH."""
    tree = os.path.join(folder, "installed")
    succeed([args.cmake, "--install", build, "--strip", "--prefix", tree],
            env=dict(os.environ, SOURCE_DATE_EPOCH=RELEASE_TIME))
    return tree


PACKERS = [("under umask 077", {"umask": 0o077}, "again"),
           ("in another time zone", {"env": {"TZ": "Asia/Tokyo"}}, "again"),
           ("into a folder named g[1", {}, os.path.join("g[1", "out")),
           ("with SOURCE_DATE_EPOCH 0%s" % RELEASE_TIME, {"epoch": "0" + RELEASE_TIME},
            "again"),
           ("with SOURCE_DATE_EPOCH 000000%s" % RELEASE_TIME,
            {"epoch": "000000" + RELEASE_TIME}, "again")]


def same_bytes_checks(what, folder, path, words):
    """The archive at path made again by make_archive.py with words, by each
    of PACKERS."""
    checks = []
    name = os.path.basename(path)
    for how, keywords, below in PACKERS:
        again = os.path.join(folder, how.replace(" ", "-"), below, name)
        os.makedirs(os.path.dirname(again))
        status, said = make_archive(again, *words, **keywords)
        checks.append(("the %s is made again %s with the same bytes" % (what, how),
                       same_bytes(again, read(path)) if status == 0
                       else ["it failed: %s" % said[-400:]]))
    return checks


def binary_same_bytes(args, build, folder, what, path):
    """The binary archive or the zip, made again from a copy of the install
    tree: by each packer, from files of other times and by another user."""
    tree = installed_copy(args, build, folder)
    top = ["--top", top_folder(os.path.basename(path))]
    checks = same_bytes_checks(what, folder, path, ["--tree", tree] + top)
    redated(tree)
    again = os.path.join(folder, "redated", os.path.basename(path))
    made(again, "--tree", tree, *top)
    checks.append(("the %s is made again from files of other times with the same "
                   "bytes" % what, same_bytes(again, read(path))))
    return checks + other_user_checks(folder, what, path, ["--tree", tree] + top)


def source_same_bytes(args, folder, path, tracked):
    """The source archive made again from the checkout by each packer, and
    from a copy of the last commit's files outside any checkout, of other
    times."""
    top = ["--top", top_folder(os.path.basename(path))]
    checks = same_bytes_checks("source archive", folder, path,
                               ["--source", SOURCE, "--ignore-folder", args.build]
                               + IGNORED + top)
    if tracked is None:
        return checks
    copy = committed_copy(os.path.join(folder, "copy"))
    redated(copy)
    again = os.path.join(folder, "from-a-copy", os.path.basename(path))
    made(again, "--source", copy, *top, *IGNORED)
    return checks + [("the source archive is made again from a copy of its files, "
                      "of other times, outside a checkout, with the same bytes",
                      same_bytes(again, read(path)))]


def other_user_checks(folder, what, path, words):
    """Made by another user from the same tree: the same bytes. Only root can
    become another user, and the other user needs a Python of its own."""
    if os.geteuid() != 0:
        print("note: the archives are not made as another user here: only root "
              "can become another user")
        return []
    # The other user is to reach this script's own temporary folder too.
    os.chmod(tempfile.gettempdir(), 0o755)
    readable_by_all(folder)
    python = other_users_python([MAKE_ARCHIVE])
    if not python:
        print("note: the archives are not made as another user here: user %d "
              "cannot read %s, or has no Python to run" % (OTHER_USER, MAKE_ARCHIVE))
        return []
    theirs = os.path.join(folder, "as-other-user")
    os.mkdir(theirs)
    os.chmod(theirs, 0o777)
    again = os.path.join(theirs, os.path.basename(path))
    status, said = make_archive(again, *words, user=True, python=python)
    return [("the %s is made by another user with the same bytes" % what,
             same_bytes(again, read(path)) if status == 0
             else ["it failed: %s" % said[-400:]])]


# What make_archive.py refuses, and what it leaves then: nothing.

# Release times that no archive can hold; the zip holds none before 1980.
BAD_EPOCHS = ["", "abc", "1797766724x", "-5", "+5", "99999999999999", "8589934592"]


def small_tree(folder):
    """A tree of a file and a program in a folder; returns its path."""
    tree = os.path.join(folder, "tree")
    os.makedirs(os.path.join(tree, "bin"))
    with open(os.path.join(tree, "a.txt"), "w", encoding="utf-8") as file:
        file.write("a file\n")
    with open(os.path.join(tree, "bin", "run"), "w", encoding="utf-8") as file:
        file.write("#!/bin/sh\n")
    os.chmod(os.path.join(tree, "bin", "run"), 0o755)
    return tree


def refusal_checks(args, build, folder):
    tree = small_tree(folder)
    out = os.path.join(folder, "out")
    checks = []
    for kind, epochs in [("tar.gz", BAD_EPOCHS), ("zip", BAD_EPOCHS + ["315532799"])]:
        archive = os.path.join(out, "small." + kind)
        checks.append(("SOURCE_DATE_EPOCH %s is refused for a .%s, and nothing is left"
                       % (", ".join(repr(epoch) for epoch in epochs), kind),
                       sum((refused(archive, "SOURCE_DATE_EPOCH", "--tree", tree,
                                    "--top", "small", epoch=epoch)
                            for epoch in epochs), [])))
    archive = os.path.join(out, "small.tar.gz")
    for target, what in [("bin", "a folder"), ("a.txt", "a file")]:
        link = os.path.join(tree, "linked")
        os.symlink(target, link)
        checks.append(("outside a checkout, a link to %s is refused, and nothing is "
                       "left" % what,
                       refused(archive, "neither a file nor a folder", "--source", tree,
                               "--top", "small")))
        os.remove(link)
    os.mkfifo(os.path.join(tree, "fifo"))
    checks.append(("in a tree, a named pipe is refused, and nothing is left",
                   refused(archive, "fifo: neither a file nor a folder", "--tree", tree,
                           "--top", "small")))
    os.remove(os.path.join(tree, "fifo"))
    with open(os.path.join(os.fsencode(tree), NOT_UTF8), "w") as file:
        file.write("named in Latin-1\n")
    checks.append(("outside a checkout, a name that is not UTF-8 is refused, naming "
                   "it", refused(archive, "caf\\xe9.txt", "--source", tree,
                                 "--top", "small")))
    os.remove(os.path.join(os.fsencode(tree), NOT_UTF8))
    empty = os.path.join(folder, "empty")
    os.mkdir(empty)
    checks.append(("an empty folder is refused: nothing to pack",
                   refused(archive, "nothing to pack", "--tree", empty, "--top", "small")))
    false = shutil.which("false") or "/bin/false"
    checks.append(("a build that fails is refused, and nothing is left",
                   refused(os.path.join(out, "built.tar.gz"), "could not be built",
                           "--install", build, "--cmake", false, "--top", "built")))
    checks += [(name, attempt(stopped_problems, build, folder, number))
               for name, number in [("stopped by SIGINT", signal.SIGINT),
                                    ("stopped by SIGTERM", signal.SIGTERM),
                                    ("stopped by SIGHUP", signal.SIGHUP)]]
    return [(name if not name.startswith("stopped") else
             "%s while it installs, it ends the install, exits so, and leaves "
             "nothing" % name, problems) for name, problems in checks]


def packager_checks(args, build, folder):
    """What a packager's settings and ways do: the archives are made in the
    build folder and nowhere else, and a run that cannot be made right says
    so in one message."""
    checks = []
    out = os.path.join(folder, "out")
    destdir = os.path.join(folder, "destdir")
    archive = os.path.join(out, "staged.tar.gz")
    status, said = make_archive(archive, "--install", build, "--cmake", args.cmake,
                                "--config", args.config, "--top", "staged",
                                env={"DESTDIR": destdir})
    checks.append(("with DESTDIR set, the binary archive is made and nothing is "
                   "written below DESTDIR",
                   (["it failed: %s" % said[-400:]] if status != 0 else [])
                   + (["%s was written" % destdir] if os.path.lexists(destdir) else [])))
    if not args.windows:  # which installs all in one folder
        checks.append(("with an absolute CMAKE_INSTALL_DOCDIR, package refuses, naming "
                       "it, and writes nothing there", absolute_folder_problems(args, folder)))
    # A source folder at a path that is not UTF-8, given in a words file as
    # the targets give it.
    tree = small_tree(os.path.join(os.fsencode(folder), NOT_UTF8).decode(
        errors="surrogateescape"))
    words = os.path.join(folder, "not-utf8.words")
    with open(words, "w", encoding="utf-8", errors="surrogateescape") as file:
        file.write("\n".join(["--source", tree, "--top", "small"]) + "\n")
    status, said = make_archive(os.path.join(out, "not-utf8.tar.gz"), "@" + words)
    checks.append(("from a source folder whose path is not UTF-8, given in a words "
                   "file, the archive is made",
                   ["it failed: %s" % said[-400:]] if status != 0 else []))
    checks.append(("stopped by SIGINT at once, it says so in one line, and leaves "
                   "nothing of an older archive", early_stop_problems(tree, folder)))
    checks.append(("runs at once in one folder leave an archive and its checksum "
                   "together, or neither", at_once_problems(tree, folder)))
    return checks


def absolute_folder_problems(args, folder):
    absolute = os.path.join(folder, "absolute-doc")
    built = os.path.join(folder, "absolute-build")
    configure(args, SOURCE, built, options=["-DCMAKE_INSTALL_DOCDIR=" + absolute])
    out, err, status = bounded([args.cmake, "--build", built, "--config", args.config,
                                "--target", "package"], timeout=600)
    said = (out + err).decode(errors="replace")
    return (["it ended with status 0"] if status == 0 else []) \
        + ([] if "CMAKE_INSTALL_DOCDIR is %s" % absolute in said and "absolute" in said
           else ["it said: %s" % said[-400:]]) \
        + (["%s was written" % absolute] if os.path.lexists(absolute) else []) \
        + ["%s was made" % name for name in os.listdir(built)
           if name.endswith((".tar.gz", ".sha256"))]


def early_stop_problems(tree, folder):
    """make_archive.py stopped by SIGINT in the first moments of its run:
    sent while it started, held back (it must stop the script once it can
    take it, before anything is made), and, where /proc tells when its first
    line has run, then and a little later. No traceback, and either its
    archive made or nothing of its name."""
    problems = []
    stops = [("sent as it starts", None)]
    if not supervise.PROC_UNUSABLE:
        stops += [("%.2f s after its first line" % delay, delay)
                  for delay in [0, 0.005, 0.02, 0.05]]
    for k, (when, delay) in enumerate(stops):
        here = os.path.join(folder, "early-%d" % k)
        os.makedirs(here)
        archive = os.path.join(here, "early.tar.gz")
        for stale in [archive, archive + ".sha256"]:
            with open(stale, "wb") as file:
                file.write(b"made before\n")
        child = start([sys.executable, "-B", MAKE_ARCHIVE, archive, "--tree", tree,
                       "--top", "early"],
                      env=dict(os.environ, SOURCE_DATE_EPOCH=RELEASE_TIME),
                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                      preexec_fn=None if delay is not None else lambda: (
                          signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})))
        if delay is not None:
            deadline = time.monotonic() + 10
            # make_archive.py holds SIGINT back from its first line until it
            # knows its archive's names.
            while signal.SIGINT not in supervise.signals(child.pid, "SigBlk") \
                    and supervise.running(child) \
                    and time.monotonic() < deadline:
                time.sleep(0.001)
            time.sleep(delay)
        os.kill(child.pid, signal.SIGINT)
        said = child.stderr.read().decode(errors="replace")
        status = end(child, 30)
        if "Traceback" in said:
            problems.append("%s: %s" % (when, said[-400:]))
        if delay is None and status != 128 + signal.SIGINT:
            problems.append("%s: exit status %s, want %d, once it could take the stop"
                            % (when, status, 128 + signal.SIGINT))
        if status == 0:
            problems += ["%s: %s" % (when, problem) for problem in checksum_problems(archive)]
        else:
            problems += ["%s: %s" % (when, problem)
                         for problem in left_problems(here, "early.tar.gz")]
    return problems


def at_once_problems(tree, folder):
    """Rounds of five make_archive.py runs at once into one folder, each with
    another SOURCE_DATE_EPOCH: after each round, the archive that is there
    has its checksum beside it, and a checksum is never there alone."""
    problems = []
    here = os.path.join(folder, "at-once")
    os.makedirs(here)
    archive = os.path.join(here, "once.tar.gz")
    for _ in range(3):
        children = [start([sys.executable, "-B", MAKE_ARCHIVE, archive, "--tree", tree,
                           "--top", "once"],
                          env=dict(os.environ, SOURCE_DATE_EPOCH=str(1766000000 + k)),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    for k in range(5)]
        statuses = [end(child, 60) for child in children]
        if any(status != 0 for status in statuses):
            problems.append("statuses %s" % statuses)
        if not os.path.exists(archive):
            if os.path.exists(archive + ".sha256"):
                problems.append("a checksum is there without its archive")
        else:
            problems += checksum_problems(archive)
    return problems


# A cmake that hangs, once it has said that it runs; with a builtin, so that
# it has no child of its own that a stop could leave to end on its own.
HANGING_CMAKE = """#!/bin/sh
echo running >"$MARK"
exec sleep 60
"""


def stopped_problems(build, folder, number):
    """make_archive.py stopped while the command it runs hangs."""
    here = os.path.join(folder, "stopped-%d" % number)
    os.makedirs(here)
    cmake, mark = os.path.join(here, "cmake"), os.path.join(here, "mark")
    with open(cmake, "w", encoding="utf-8") as file:
        file.write(HANGING_CMAKE)
    os.chmod(cmake, 0o755)
    archive = os.path.join(here, "stopped.tar.gz")
    for stale in [archive, archive + ".sha256"]:
        with open(stale, "wb") as file:
            file.write(b"made before\n")
    child = start([sys.executable, "-B", MAKE_ARCHIVE, archive, "--install", build,
                   "--cmake", cmake, "--top", "stopped"], env=dict(os.environ, MARK=mark),
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists(mark) and supervise.running(child) \
            and time.monotonic() < deadline:
        time.sleep(0.01)
    problems = [] if os.path.exists(mark) else ["the hanging cmake never ran"]
    os.kill(child.pid, number)
    status = end(child, 30)
    return problems + (["exit status %s, want %d" % (status, 128 + number)]
                       if status != 128 + number else []) \
        + left_problems(here, "stopped.tar.gz")


# Run in a mount namespace of its own: a file system of the size given as
# the folder the archive is made in, which holds an older archive and
# checksum of its name; then what is left there.
FULL_DISK = """out=$1 size=$2 name=$3
shift 3
mount -t tmpfs -o size="$size" tmpfs "$out" || exit 99
printf 'made before\\n' >"$out/$name"
printf 'made before\\n' >"$out/$name.sha256"
"$@"
status=$?
echo "left:" $(ls -A "$out")
exit $status
"""


def full_disk_checks(folder, path, words):
    """The archive at path made again onto a disk too small for it, and onto
    one that holds it but not its checksum: it fails, and leaves neither."""
    unshare = shutil.which("unshare")
    if not unshare:
        print("note: unshare was not found; no archive is made onto a full disk")
        return []
    name = os.path.basename(path)
    page = 4096
    fit = (os.path.getsize(path) + page - 1) // page * page
    checks = []
    for how, size in [("too small for the archive", 4 * page),
                      ("that holds the archive but not its checksum", fit)]:
        out = os.path.join(folder, "small-%d" % size)
        os.makedirs(out)
        command = [unshare, "--map-root-user", "--mount", "sh", "-c", FULL_DISK, "sh",
                   out, str(size), name, sys.executable, "-B", MAKE_ARCHIVE,
                   os.path.join(out, name)] + words
        got, err, status = bounded(command, timeout=600, env=dict(
            GIT_ENVIRONMENT, SOURCE_DATE_EPOCH=RELEASE_TIME))
        said = (got + err).decode(errors="replace")
        if status == 99 or (status == 1 and "left:" not in said):
            print("note: no file system could be mounted here, so no archive is "
                  "made onto a full disk: %s" % said.strip()[-300:])
            return []
        left = got.decode(errors="replace").rpartition("left:")[2].split()
        checks.append(("onto a disk %s, it fails, and leaves no archive and no "
                       "checksum" % how,
                       (["it succeeded"] if status == 0 else [])
                       + (["it said: %s" % said[-300:]] if "is not made" not in said
                          else [])
                       + ["%s is left" % left_name for left_name in left
                          if left_name.startswith(name)]))
    return checks


# The source archive of checkouts.

GIT = [""]  # the git that CMake found, or "" where there is none
# A name of a committed file that is not UTF-8: e with an acute accent in
# Latin-1.
NOT_UTF8 = b"caf\xe9.txt"
# A locale whose encoding is not UTF-8, for names outside ASCII.
LATIN2 = "hu_HU.ISO-8859-2"


def clone(folder, where, env=None):
    """A clone of the source folder's checkout at folder/where; its objects
    are copied, not linked, so that not even their times change."""
    cloned = os.path.join(folder, where)
    git("clone", "--quiet", "--no-hardlinks", SOURCE, cloned, env=env)
    return cloned


def source_words(folder, top):
    return ["--source", folder, "--top", top] + IGNORED


def committed_checks(folder, path, where, project):
    """From a checkout's folder with an edit that is not committed, in the C
    locale: the source archive is that folder's part of the last commit, and
    the edit is named."""
    top = top_folder(os.path.basename(path))
    edited = os.path.join(project, "README.md")
    # As the commit holds it, not as the checkout has it: a user's
    # core.autocrlf gives the checkout CRLF line ends.
    committed = bounded([GIT[0], "show", "HEAD:./README.md"], cwd=project,
                        env=GIT_ENVIRONMENT)[0]
    with open(edited, "ab") as file:
        file.write(b"\nAn edit that was not committed.\n")
    with open(os.path.join(project, "untracked.txt"), "w", encoding="utf-8") as file:
        file.write("not in git\n")
    archive = os.path.join(folder, "made-" + os.path.basename(os.path.dirname(project)),
                           os.path.basename(path))
    said = made(archive, *source_words(project, top), env={"LC_ALL": "C"})
    files = files_in(archive)
    return [("from %s, the source archive is the last commit's files" % where,
             listing_problems(files, [top + "/" + name
                                      for name in tracked_files(project)])),
            ("from %s, an edit that was not committed is not in it, and is named"
             % where,
             (["the edit is in it"] if files.get(top + "/README.md") != committed else [])
             + ([] if "README.md" in said and "not committed" in said
                else ["it said: %s" % said])),
            ("from %s, a file that git does not track is not in it, and is named"
             % where,
             ([] if "untracked.txt" in said and "does not track" in said
              else ["it said: %s" % said]))]


def in_larger_repository(folder):
    """The project as the folder vendor/magassag of a larger repository,
    with a file of that folder that is not committed; returns the folder."""
    outer = os.path.join(folder, "larger")
    project = os.path.join(outer, "vendor", "magassag")
    committed_copy(project)
    with open(os.path.join(outer, "README"), "w", encoding="utf-8") as file:
        file.write("A repository that holds more than magassag.\n")
    git("init", "--quiet", cwd=outer)
    git("add", ".", cwd=outer)
    git("commit", "--quiet", "-m", "vendored", cwd=outer)
    with open(os.path.join(project, "stray.txt"), "w", encoding="utf-8") as file:
        file.write("not committed\n")
    return project


def commit_time_checks(folder, path):
    """Two clones of one commit, packed a second apart without
    SOURCE_DATE_EPOCH: the same bytes, every entry dated by the commit."""
    top = top_folder(os.path.basename(path))
    packed = []
    for where in ["first", "second"]:
        cloned = clone(folder, where)
        if packed:
            time.sleep(1.1)
        archive = os.path.join(folder, "made-" + where, os.path.basename(path))
        made(archive, *source_words(cloned, top), epoch=None)
        packed.append(archive)
    when = int(git("log", "-1", "--format=%ct", cwd=SOURCE))
    return [("two clones of one commit, packed a second apart without "
             "SOURCE_DATE_EPOCH, give the same bytes",
             same_bytes(packed[1], read(packed[0]))),
            ("without SOURCE_DATE_EPOCH, every entry of the source archive is dated "
             "by the last commit, %d" % when,
             ["%s: time %d" % (entry.name, entry.mtime) for entry in held(packed[0])
              if entry.mtime != when][:5])]


def git_config_checks(folder, path):
    """The packager's git config changes nothing: the same bytes, and no
    change is told where there is none, with CRLF asked for in each way git
    has, and in a clone that core.autocrlf gave CRLF line ends."""
    top = top_folder(os.path.basename(path))
    home = os.path.join(folder, "packager")
    os.makedirs(home)
    attributes = os.path.join(home, "attributes")
    with open(attributes, "w", encoding="utf-8") as file:
        file.write("* text eol=crlf\n")
    checks = []
    plain = clone(folder, "plain")
    for how, global_config, local, where in [
            ("core.autocrlf = true in the packager's ~/.gitconfig",
             "[core]\n\tautocrlf = true\n", None, None),
            ("a global attributes file with eol=crlf",
             "[core]\n\tattributesFile = %s\n" % attributes, None, None),
            ("core.autocrlf = true in the checkout's own config", "", "true", None),
            ("core.autocrlf = true, in a clone made so, with CRLF line ends",
             "[core]\n\tautocrlf = true\n", None, "crlf")]:
        with open(os.path.join(home, ".gitconfig"), "w", encoding="utf-8") as file:
            file.write(global_config)
        environment = {"HOME": home, "XDG_CONFIG_HOME": home}
        checkout = plain
        if where:
            checkout = clone(folder, where, env=dict(GIT_ENVIRONMENT, **environment))
        if local:
            git("-C", checkout, "config", "core.autocrlf", local)
        archive = os.path.join(folder, "with-config-%d" % len(checks),
                               os.path.basename(path))
        status, said = make_archive(archive, *source_words(checkout, top),
                                    env=environment)
        checks.append(("with %s, the source archive has the same bytes, and no change "
                       "is told" % how,
                       (same_bytes(archive, read(path)) if status == 0
                        else ["it failed: %s" % said[-400:]])
                       + (["it said: %s" % said] if "not committed" in said else [])))
        if local:
            git("-C", checkout, "config", "--unset", "core.autocrlf")
    return checks


def refusing_checkout_checks(folder, path):
    """Checkouts whose last commit cannot be packed, or cannot be known:
    refused, saying why, and nothing is left."""
    top = top_folder(os.path.basename(path))
    out = os.path.join(folder, "refused", os.path.basename(path))
    checks = []
    first = clone(folder, "checkout")
    no_git = os.path.join(folder, "no-git")  # a PATH with nothing on it
    os.makedirs(no_git)
    checks.append(("in a checkout, with git not found, it is refused",
                   refused(out, "git was not found", *source_words(first, top),
                           env={"PATH": no_git})))

    committer = clone(folder, "committer")
    with open(os.path.join(committer.encode(), NOT_UTF8), "w") as file:
        file.write("named in Latin-1\n")
    git("add", ".", cwd=committer)
    git("commit", "--quiet", "-m", "a name that is not UTF-8", cwd=committer)
    checks.append(("with a committed name that is not UTF-8, it is refused, naming it",
                   refused(out, "caf\\xe9.txt", *source_words(committer, top))))
    git("reset", "--quiet", "--hard", "HEAD~1", cwd=committer)
    head = git("rev-parse", "HEAD", cwd=committer).strip()
    git("update-index", "--add", "--cacheinfo", "160000,%s,vendored" % head,
        cwd=committer)
    git("commit", "--quiet", "-m", "a submodule", cwd=committer)
    checks.append(("with a submodule committed, it is refused, naming it",
                   refused(out, "vendored is a git submodule",
                           *source_words(committer, top))))

    main_checkout = clone(folder, "main-checkout")
    worktree = os.path.join(folder, "worktree")
    git("-C", main_checkout, "worktree", "add", "--quiet", worktree)
    os.rename(main_checkout, main_checkout + "-moved")
    checks.append(("in a worktree whose main checkout has moved, it is refused with "
                   "git's message",
                   refused(out, "not a git repository", *source_words(worktree, top))))

    with open(os.path.join(first, ".git", "index"), "r+b") as index:
        index.write(b"not an index")
    checks.append(("with a corrupt index, it is refused with git's message",
                   refused(out, "index", *source_words(first, top))))

    fresh = os.path.join(folder, "no-commit")
    shutil.copytree(os.path.join(SOURCE, "man"), os.path.join(fresh, "man"))
    with open(os.path.join(fresh, "untracked-notes.txt"), "w", encoding="utf-8") as file:
        file.write("not committed\n")
    git("init", "--quiet", cwd=fresh)
    checks.append(("in a checkout with no commit yet, it is refused, saying so",
                   refused(out, "has no commit yet", *source_words(fresh, top))))
    return checks


def other_owner_checks(folder, path):
    """In a checkout of another user's, which git will not read, it is
    refused with git's message, rather than pack the folder as it is; where
    the packager's git config trusts it, through a file it includes, git's
    word holds and it is packed. Only root can give a checkout away."""
    if os.geteuid() != 0:
        print("note: no checkout of another user's is packed here: only root can "
              "give one away")
        return []
    top = top_folder(os.path.basename(path))
    # A clone of its own: the objects of one that shares them with the source
    # folder's checkout would be given away too.
    theirs = clone(folder, "theirs")
    for where, folders, names in os.walk(theirs):
        for name in [where] + [os.path.join(where, name) for name in folders + names]:
            os.lchown(name, OTHER_USER, OTHER_USER)
    home = os.path.join(folder, "home")  # no safe.directory of the packager's yet
    os.makedirs(home)
    environment = {"HOME": home, "XDG_CONFIG_HOME": home, "GIT_CONFIG_NOSYSTEM": "1"}
    out = os.path.join(folder, "from-theirs", os.path.basename(path))
    checks = [("in a checkout of another user's, it is refused with git's message",
               refused(out, "dubious ownership", *source_words(theirs, top),
                       env=environment))]
    with open(os.path.join(home, "trusted"), "w", encoding="utf-8") as file:
        file.write("[safe]\n\tdirectory = %s\n" % theirs)
    with open(os.path.join(home, ".gitconfig"), "w", encoding="utf-8") as file:
        file.write("[include]\n\tpath = %s\n" % os.path.join(home, "trusted"))
    status, said = make_archive(out, *source_words(theirs, top), env=environment)
    checks.append(("in a checkout of another user's that a file the packager's git "
                   "config includes trusts, it is packed",
                   same_bytes(out, read(path)) if status == 0
                   else ["it failed: %s" % said[-400:]]))
    # git's config given in the environment, where no file of HOME's says
    # anything: as a global file of its own, and as pairs of variables.
    bare = os.path.join(folder, "bare-home")
    os.makedirs(bare)
    for how, given in [
            ("GIT_CONFIG_GLOBAL names a file that trusts it",
             {"GIT_CONFIG_GLOBAL": os.path.join(home, "trusted")}),
            ("GIT_CONFIG_COUNT, _KEY_0 and _VALUE_0 trust it",
             {"GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "safe.directory",
              "GIT_CONFIG_VALUE_0": theirs})]:
        status, said = make_archive(out, *source_words(theirs, top),
                                    env=dict(environment, HOME=bare, XDG_CONFIG_HOME=bare,
                                             **given))
        checks.append(("in a checkout of another user's where %s, it is packed" % how,
                       same_bytes(out, read(path)) if status == 0
                       else ["it failed: %s" % said[-400:]]))
    return checks


def latin2_installed():
    try:
        locale.setlocale(locale.LC_CTYPE, LATIN2)
    except locale.Error:
        return False
    finally:
        locale.setlocale(locale.LC_CTYPE, "")
    return True


def locale_checks(folder):
    """A committed name outside ASCII, packed in a locale whose encoding is
    Latin-2: in the checkout and outside one, the name is the archive's."""
    if not latin2_installed():
        print("note: the locale %s is not installed here; names outside ASCII are "
              "packed in UTF-8 locales only" % LATIN2)
        return []
    name = "tests/\u00e1rv\u00edz.txt"
    committer = clone(folder, "latin2")
    with open(os.path.join(committer, name), "w", encoding="utf-8") as file:
        file.write("named outside ASCII\n")
    git("add", ".", cwd=committer)
    git("commit", "--quiet", "-m", "a name outside ASCII", cwd=committer)
    copy = os.path.join(folder, "latin2-copy", "magassag")
    shutil.copytree(committer, copy, ignore=shutil.ignore_patterns(".git"))
    checks = []
    for where, source in [("in a checkout", committer), ("outside one", copy)]:
        archive = os.path.join(folder, "latin2-" + where.replace(" ", "-"), "n.tar.gz")
        status, said = make_archive(archive, *source_words(source, "n"),
                                    env={"LC_ALL": LATIN2})
        checks.append(("in %s, %s, a name outside ASCII is packed as UTF-8"
                       % (LATIN2, where),
                       ["it failed: %s" % said[-400:]] if status != 0 else
                       [] if "n/" + name in files_in(archive) else
                       ["%s is not in it" % name]))
    return checks


# Folders that the unpacked source archive is built and packed in: r?{1}[
# beside r1{1}[, which a pattern of the path would find too, whose { } a
# regular expression reads as a count, and whose [ is unbalanced.
UNPACKED_IN, BESIDE = "r?{1}[", "r1{1}["
# A path below the source folder that a ustar header holds only split at an
# earlier "/" than its last: 60 bytes thrice, then f.txt.
LONG_PATH = os.path.join("a" * 60, "b" * 60, "c" * 60, "f.txt")


def unpacked_checks(args, folder, path):
    """The unpacked source archive, outside any checkout, in UNPACKED_IN,
    configured with its build in out/: its own target packs what it came
    from, and nothing of out/, nor of the files beside it in BESIDE. A long
    path there is packed."""
    name = top_folder(os.path.basename(path))
    source = os.path.join(folder, UNPACKED_IN, name)
    unpack(path, os.path.join(folder, UNPACKED_IN))
    stray = os.path.join(folder, BESIDE, name, "out", "stray.txt")
    os.makedirs(os.path.dirname(stray))
    with open(stray, "w", encoding="utf-8") as file:
        file.write("not the source\n")
    build = os.path.join(source, "out")
    configure(args, source, build)
    target = [args.cmake, "--build", build, "--config", args.config, "--target",
              "package_source"]
    archive = os.path.join(build, name + ".tar.gz")
    if cache(args.build)["CMAKE_GENERATOR"].startswith("Ninja"):
        # Ninja enters the build folder by a path that its shell reads as a
        # pattern, which finds the folder beside it first.
        out, err, status = bounded(target, timeout=600)
        said = (out + err).decode(errors="replace")
        made_there = [found for found in [archive, archive.replace(UNPACKED_IN, BESIDE)]
                      if os.path.lexists(found)]
        checks = [("with Ninja, from the unpacked source in %s, built in out/, its "
                   "target refuses, saying why, and makes nothing" % UNPACKED_IN,
                   (["it ended with status 0"] if status == 0 else [])
                   + ([] if "reads as a pattern" in said else ["it said: " + said[-600:]])
                   + ["it made %s" % found for found in made_there])]
    else:
        succeed(target)
        checks = [("from the unpacked source in %s, built in out/, its target packs "
                   "the same files and nothing else" % UNPACKED_IN,
                   listing_problems(files_in(archive), files_in(path)))]
    long_path = os.path.join(source, LONG_PATH)
    os.makedirs(os.path.dirname(long_path))
    with open(long_path, "w", encoding="utf-8") as file:
        file.write("far down\n")
    archive = os.path.join(folder, "long", os.path.basename(path))
    status, said = make_archive(archive, *source_words(source, name))
    checks.append(("outside a checkout, a file at a path of %d bytes is packed"
                   % len(name + "/" + LONG_PATH),
                   ["it failed: %s" % said[-400:]] if status != 0 else
                   [] if files_in(archive).get(name + "/" + LONG_PATH) == b"far down\n"
                   else ["it is not in the archive"]))
    return checks


def checkout_problem(args):
    """Why the source folder's checkout cannot be read here, or None: it is
    not in one, or git reads it."""
    here = SOURCE
    while not os.path.lexists(os.path.join(here, ".git")):
        if os.path.dirname(here) == here:
            return None
        here = os.path.dirname(here)
    if not args.git or not os.path.exists(args.git):
        return "git was not found, and the source folder is in a git checkout, " \
            "whose last commit the source archive holds: install git"
    _, err, status = bounded([args.git, "-C", SOURCE, "rev-parse", "--verify", "HEAD"],
                             env=GIT_ENVIRONMENT)
    if status != 0:
        return "git cannot read the checkout %s: %s" % (
            here, " ".join(err.decode(errors="replace").split()))
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", help="the build folder")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--processor", required=True,
                        help="the processor the program is built for, as CMake names it")
    parser.add_argument("--pointer-size", type=int, required=True,
                        help="the build's pointer size in bytes")
    parser.add_argument("--link", choices=["static", "dynamic"], default="static",
                        help="how the build links the program")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--config", default="Release", help="the build's configuration")
    parser.add_argument("--git", default="/usr/bin/git")
    args = platform_options(parser).parse_args()
    work = supervise.begin()
    watch_for_leftovers(args)
    problem = checkout_problem(args)
    if problem:
        skip(problem)
    GIT[0] = args.git if args.git and os.path.exists(args.git) else ""
    report = Report()

    def folder(name):
        made_here = os.path.join(work, name)
        os.makedirs(made_here)
        return made_here

    try:
        result = attempt(targets, args, folder("targets"))
    except RuntimeError as failed:
        report.check("the targets package and package_source", [str(failed)[-2000:]])
        return report.finish()
    if result is None:
        report.check("the targets package and package_source", None)
        return report.finish()
    build, archives, checks = result
    tracked = tracked_files(SOURCE)
    groups = []
    for what, path in sorted(archives.items()):
        if what == "source archive":
            groups.append(("the source archive's files",
                           lambda path: source_contents(path, tracked), path))
            groups.append(("the source archive made again",
                           lambda path: source_same_bytes(args, folder("source-again"),
                                                          path, tracked), path))
            if tracked is not None:
                groups += [
                    ("from a clone below builds/",
                     lambda path: committed_checks(
                         folder("builds"), path, "a clone below builds/ at a path "
                         "outside ASCII, in the C locale",
                         clone(folder("clone-builds"),
                               os.path.join("builds", "gr\u0171p \u00e9", "magassag"))),
                     path),
                    ("from a folder of a larger repository",
                     lambda path: committed_checks(
                         folder("larger-made"), path, "a folder of a larger repository",
                         in_larger_repository(folder("larger-repository"))), path),
                    ("dated by the commit",
                     lambda path: commit_time_checks(folder("commit-time"), path), path),
                    ("under the packager's git config",
                     lambda path: git_config_checks(folder("git-config"), path), path),
                    ("checkouts that are refused",
                     lambda path: refusing_checkout_checks(folder("refusing"), path),
                     path),
                    ("a checkout of another user's",
                     lambda path: other_owner_checks(folder("other-owner"), path), path),
                    ("names in a Latin-2 locale",
                     lambda path: locale_checks(folder("latin2")), path),
                ]
            groups.append(("the unpacked source",
                           lambda path: unpacked_checks(args, folder("unpacked"), path),
                           path))
            groups.append(("a full disk",
                           lambda path: full_disk_checks(
                               folder("full-disk"), path,
                               source_words(SOURCE, top_folder(os.path.basename(path)))
                               + ["--ignore-folder", args.build]), path))
        else:
            if what == "binary archive" and tracked is not None:
                groups.append(("a clone with CRLF line ends",
                               lambda path: crlf_clone_checks(args, folder("crlf"), path),
                               path))
            contents = zip_contents if what == "zip" else binary_contents
            groups.append(("the %s's files" % what,
                           lambda path, contents=contents: contents(
                               args, folder("contents"), path), path))
            groups.append(("the %s made again" % what,
                           lambda path, what=what: binary_same_bytes(
                               args, build, folder("binary-again"), what, path), path))
    groups.append(("what make_archive.py refuses",
                   lambda path: refusal_checks(args, build, folder("refusals")), None))
    groups.append(("a packager's settings",
                   lambda path: packager_checks(args, build, folder("packager")), None))
    def checked(group):
        """The checks of a group, or one that failed with what stopped it."""
        name, checks, path = group
        try:
            return attempt(checks, path)
        except (RuntimeError, OSError) as failed:
            return [(name, ["stopped: %s" % str(failed)[-1000:]])]

    # Side by side: most of the time is waiting for git, cmake and gzip.
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(checked, groups))
    for name, problems in checks:
        report.check(name, problems)
    for (name, _, _), found in zip(groups, results):
        if found is None:
            report.check(name, None)
            continue
        for check_name, problems in found:
            report.check(check_name, problems)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
