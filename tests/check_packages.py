"""The release archives that cpack makes hold what a user takes home and
nothing from a build folder, each has a checksum file beside it, the same
commit gives the same bytes wherever and by whomever it is packed, cpack
fails and leaves nothing where it cannot make an archive right, and the
program in them runs. Nothing in the source folder is changed: what is
made again from other files is made from copies.

    check_packages.py BUILD_DIR --version V --processor P --pointer-size N
                      --link KIND --cmake CMAKE --cpack CPACK --git GIT
                      [--emulator=WORD... --cross NAME] [--windows]

The archives' names are the ones the README gives.

Linux: the binary archive, with the program a stripped PIE, static or
dynamic as the build links it, and the source archive of what the last
commit holds, wherever the checkout lies and whatever its build folder is
called. Windows: the zip, with its texts in CRLF and the program stripped.
"""

import argparse
import calendar
import hashlib
import io
import os
import re
import shutil
import stat
import struct
import sys
import tarfile
import tempfile
import time
import zipfile

from harness import (HEIGHTS, TWENTY, Report, bounded, platform_options, prompts,
                     watch_for_leftovers)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RELEASE_TIME = "1766000000"  # SOURCE_DATE_EPOCH for the archives made here


OTHER_USER = 65534  # nobody, on most systems
# git asked here rewrites nothing of a checkout's, not even its index.
GIT_ENVIRONMENT = dict(os.environ, GIT_OPTIONAL_LOCKS="0")


def succeed(command, env=None, preexec_fn=None, cwd=None):
    """Runs a command that must succeed, within ten minutes; returns what it
    said. A test that is stopped ends it too."""
    out, err, status = bounded(command, timeout=600, env=env or GIT_ENVIRONMENT,
                               preexec_fn=preexec_fn, cwd=cwd)
    said = (out + err).decode(errors="replace")
    if status != 0:
        raise RuntimeError("%s (%s)" % (said, status))
    return said


def cpack(args, config, folder, env=None, umask=None, user=False, epoch=RELEASE_TIME):
    """Runs cpack with a configuration file, with more in the environment,
    under another umask or as OTHER_USER when given, and with epoch as
    SOURCE_DATE_EPOCH (None: unset); returns what it said."""
    def packager():
        if umask is not None:
            os.umask(umask)
        if user:
            as_other_user()

    environment = dict(GIT_ENVIRONMENT, SOURCE_DATE_EPOCH=epoch or "")
    if epoch is None:
        del environment["SOURCE_DATE_EPOCH"]
    environment.update(env or {})
    return succeed([args.cpack, "--config", config, "-B", folder],
                   env=environment, preexec_fn=packager)


def git(args, *words, cwd=None):
    """Runs git, as a user of its own, in cwd; returns what it said."""
    return succeed([args.git, "-c", "user.name=test", "-c", "user.email=test@invalid"]
                   + list(words), cwd=cwd)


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
    with tarfile.open(fileobj=io.BytesIO(data)) as opened:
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
    with tarfile.open(path) as opened:
        if hasattr(tarfile, "data_filter"):
            opened.extractall(folder, filter="data")
        else:
            opened.extractall(folder)


def files_in(archive):
    """The content of each file of an archive, by name."""
    return {entry.name: entry.content for entry in held(archive) if not entry.folder}


class Made:
    """An archive that cpack made for the build: what it is, the CPack file
    it was made with, its name and its bytes."""

    def __init__(self, what, config, file_name, made):
        self.what, self.config, self.file_name, self.bytes = what, config, file_name, made


def archive_names(args):
    """What the README calls the archives, by the CPack file of the build
    that makes each."""
    if args.windows:
        bits = {4: "win32", 8: "win64"}[args.pointer_size]
        return [("zip", "CPackConfig.cmake", "magassag-%s-%s.zip" % (args.version, bits))]
    return [("binary archive", "CPackConfig.cmake",
             "magassag-%s-Linux-%s.tar.gz" % (args.version, args.processor)),
            ("source archive", "CPackSourceConfig.cmake",
             "magassag-%s.tar.gz" % args.version)]


def make(args, report, folder, what, config, file_name):
    """Makes the archive with a configuration of the build, checks its name,
    its checksum file and its entries; returns it as Made, or None."""
    config = os.path.join(args.build, config)
    cpack(args, config, folder)
    archives = [name for name in os.listdir(folder)
                if name.endswith((".tar.gz", ".zip"))]
    report.check("the %s is %s" % (what, file_name), listing_problems(archives,
                                                                     [file_name]))
    if file_name not in archives:
        return None
    path = os.path.join(folder, file_name)
    report.check("the %s has a SHA-256 file that sha256sum -c accepts" % what,
                 checksum_problems(path))
    report.check("every entry of the %s has owner 0, mode 0644 or 0755 and the "
                 "release time" % what, entry_problems(path))
    report.check("the %s holds one top folder, %s, with an entry of its own, and "
                 "no name that leads out of it" % (what, top_folder(file_name)),
                 top_folder_problems(path, top_folder(file_name)))
    return Made(what, config, file_name, read(path))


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


def check_same_bytes(args, report, made):
    """Each archive made again with the same SOURCE_DATE_EPOCH under a umask
    that lets no one else in, in a time zone far from UTC, and into a folder
    whose path holds [ ], which CPack reads as a pattern: the same bytes, so
    none of these reach the archive."""
    packers = [("under umask 077", {}, 0o077, "again"),
               ("in another time zone", {"TZ": "Asia/Tokyo"}, None, "again"),
               ("into a folder named g[1]", {}, None, os.path.join("g[1]", "out"))]
    for archive in made:
        for how, env, umask, below in packers:
            with tempfile.TemporaryDirectory() as temporary:
                again = os.path.join(temporary, below)
                os.makedirs(again)
                cpack(args, archive.config, again, env=env, umask=umask)
                report.check("the %s is made again %s with the same bytes"
                             % (archive.what, how),
                             same_bytes(os.path.join(again, archive.file_name),
                                        archive.bytes))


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


# Release times that no archive can hold; the zip holds none before 1980.
BAD_EPOCHS = ["", "abc", "1797766724x", "-5", "+5", "99999999999999", "8589934592"]


def refused(args, config, file_name, said_then, env=None, epoch=RELEASE_TIME):
    """What is wrong when cpack, with a configuration file, is to fail,
    saying said_then, and leave nothing of the archive file_name in the
    folder it packs into, where an earlier run left an archive and a
    checksum."""
    with tempfile.TemporaryDirectory() as folder:
        left = os.path.join(folder, file_name)
        for stale in [left, left + ".sha256"]:
            with open(stale, "wb") as file:
                file.write(b"made before\n")
        try:
            cpack(args, config, folder, env=env, epoch=epoch)
            problems = ["cpack succeeded"]
        except RuntimeError as failed:
            said = " ".join(str(failed).split())  # as one line, however CMake wraps it
            problems = [] if said_then in said else ["cpack said: %s" % said[-600:]]
        return problems + ["%s is left" % name for name in sorted(os.listdir(folder))
                           if name.startswith(file_name)]


# Leading zeros that a release time may have, the value being the same.
ZEROS = ["0", "000000"]
# cpack's other generators: make_archive.py makes none of them.
OTHER_GENERATORS = ["TXZ", "TBZ2", "TZST", "7Z", "STGZ", "DEB"]


def check_failures(args, report, made):
    """Where cpack cannot make an archive right, it fails and leaves neither
    the archive nor its checksum, not even the ones an earlier run made:
    with a release time that is no whole number of seconds the archive
    holds, and when the archive cannot be made anew. A release time with
    leading zeros is its value. A generator that would write another kind
    of archive is refused before anything is written."""
    for archive in made:
        epochs = BAD_EPOCHS + (["315532799"] if archive.file_name.endswith(".zip") else [])
        report.check("SOURCE_DATE_EPOCH %s stops cpack for the %s, and nothing is left"
                     % (", ".join(repr(epoch) for epoch in epochs), archive.what),
                     sum((refused(args, archive.config, archive.file_name,
                                  "SOURCE_DATE_EPOCH", epoch=epoch)
                          for epoch in epochs), []))
        for zeros in ZEROS:
            with tempfile.TemporaryDirectory() as folder:
                try:
                    cpack(args, archive.config, folder, epoch=zeros + RELEASE_TIME)
                    problems = same_bytes(os.path.join(folder, archive.file_name),
                                          archive.bytes)
                except RuntimeError as failed:
                    problems = ["cpack failed: %s" % str(failed)[-400:]]
                report.check("SOURCE_DATE_EPOCH %s%s makes the %s with the same bytes"
                             % (zeros, RELEASE_TIME, archive.what), problems)
        with tempfile.TemporaryDirectory() as folder:
            config = os.path.join(folder, "failing.cmake")
            with open(config, "w", encoding="utf-8") as file:
                file.write('include("%s")\nset(CPACK_MAGASSAG_PYTHON "%s")\n'
                           % (archive.config, shutil.which("false") or "/bin/false"))
            report.check("a %s that cannot be made anew fails cpack, and nothing is "
                         "left" % archive.what,
                         refused(args, config, archive.file_name, "is not made"))
        report.check("cpack -G %s is refused for the %s, and writes nothing"
                     % (", ".join(OTHER_GENERATORS), archive.what),
                     sum((generator_problems(args, archive, generator)
                          for generator in OTHER_GENERATORS), []))
        report.run("the %s cannot be written whole: cpack fails, and no archive "
                   "and no checksum of its name is left" % archive.what,
                   full_disk_problems, args, archive)


def generator_problems(args, archive, generator):
    with tempfile.TemporaryDirectory() as folder:
        try:
            succeed([args.cpack, "--config", archive.config, "-B", folder, "-G",
                     generator])
            problems = ["%s: cpack succeeded" % generator]
        except RuntimeError as failed:
            problems = [] if "TGZ (.tar.gz) or ZIP (.zip) only" in " ".join(
                str(failed).split()) else ["%s: cpack said %s" % (generator, str(failed)[-400:])]
        written = [os.path.relpath(os.path.join(path, name), folder)
                   for path, _, names in os.walk(folder) for name in names]
        return problems + ["%s: %s was written" % (generator, name) for name in written]


# Run in a mount namespace of its own: a file system too small for the
# archive as the folder cpack copies it to, which holds an older archive and
# checksum of its name; then what is left there.
FULL_DISK = """out=$1 name=$2
shift 2
mount -t tmpfs -o size=16k tmpfs "$out" || exit 99
printf 'made before\\n' >"$out/$name"
printf 'made before\\n' >"$out/$name.sha256"
"$@"
status=$?
echo "left:" $(ls -A "$out")
exit $status
"""


def full_disk_problems(args, archive):
    """cpack packs into a folder, and copies the archive into another, a
    file system too small for it; made so where a mount namespace can be."""
    unshare = shutil.which("unshare")
    if not unshare:
        print("note: unshare was not found; no archive is packed onto a full disk")
        return []
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "small")
        os.mkdir(out)
        config = os.path.join(folder, "small-disk.cmake")
        with open(config, "w", encoding="utf-8") as file:
            file.write('include("%s")\nset(CPACK_OUTPUT_FILE_PREFIX "%s")\n'
                       % (archive.config, out))
        command = [unshare, "--map-root-user", "--mount", "sh", "-c", FULL_DISK, "sh",
                   out, archive.file_name, args.cpack, "--config", config, "-B",
                   os.path.join(folder, "staging")]
        out, err, status = bounded(command, timeout=600, env=dict(
            GIT_ENVIRONMENT, SOURCE_DATE_EPOCH=RELEASE_TIME))
        said = (out + err).decode(errors="replace")
        if status == 99 or (status == 1 and "left:" not in said):
            print("note: no file system could be mounted here, so no archive is "
                  "packed onto a full disk: %s" % said.strip()[-300:])
            return []
        left = out.decode(errors="replace").rpartition("left:")[2].split()
        return (["cpack succeeded"] if status == 0 else []) + [
            "%s is left" % name for name in left if name.startswith(archive.file_name)]


def tree_config(args, folder, archive, python=None):
    """A CPack file that makes the archive from a copy of the build's install
    tree, in folder/installed, stripped as cpack strips (for a PE file strip
    writes the time, which it takes from SOURCE_DATE_EPOCH); with another
    Python when given. Returns its path."""
    tree = os.path.join(folder, "installed")
    succeed([args.cmake, "--install", args.build, "--strip", "--prefix", tree],
            env=dict(os.environ, SOURCE_DATE_EPOCH=RELEASE_TIME))
    config = os.path.join(folder, "from-a-tree.cmake")
    with open(config, "w", encoding="utf-8") as file:
        file.write('include("%s")\n' % archive.config
                   + 'set(CPACK_INSTALL_CMAKE_PROJECTS "")\n'
                   + 'set(CPACK_INSTALLED_DIRECTORIES "%s;.")\n' % tree
                   + ('set(CPACK_MAGASSAG_PYTHON "%s")\n' % python if python else ""))
    return config


def redated(top):
    """Every file and folder below top given a time long past."""
    for path, folders, names in os.walk(top):
        for name in folders + names:
            os.utime(os.path.join(path, name), (1000000000, 1000000000),
                     follow_symlinks=False)


def check_other_times(args, report, made):
    """Each archive made again from copies of its files whose times have
    all changed: the binary archive or the zip from a copy of the install
    tree, the source archive from a copy of the source folder. The same
    bytes: no file's time reaches an archive made with SOURCE_DATE_EPOCH.
    Only copies are touched; the source folder is left as it is."""
    for archive in made:
        with tempfile.TemporaryDirectory() as folder:
            if archive.what == "source archive":
                copy = os.path.join(folder, "copy")
                shutil.copytree(SOURCE, copy, symlinks=True, ignore=not_copied(args))
                redated(copy)
                configure(args, copy, os.path.join(copy, "build"))
                config = os.path.join(copy, "build", "CPackSourceConfig.cmake")
            else:
                config = tree_config(args, folder, archive)
                redated(os.path.join(folder, "installed"))
            again = os.path.join(folder, "again")
            cpack(args, config, again)
            report.check("the %s is made again from files of other times with the "
                         "same bytes" % archive.what,
                         same_bytes(os.path.join(again, archive.file_name),
                                    archive.bytes))


def not_copied(args):
    """What a copy of the source folder leaves out: build folders, this
    build's, and bytecode."""
    build = os.path.realpath(args.build)

    def ignored(folder, names):
        return [name for name in names
                if (folder == SOURCE and name.startswith("build"))
                or name == "__pycache__"
                or os.path.realpath(os.path.join(folder, name)) == build]
    return ignored


def check_other_user(args, report, made):
    """The binary archive or the zip made by another user, from the same
    install tree: the same bytes. Only root can become another user, and the
    other user needs a Python of its own to run."""
    # Not the source archive: it is made from the checkout, which the other
    # user may not read.
    binaries = [archive for archive in made if archive.what != "source archive"]
    if not binaries:
        return
    archive = binaries[0]
    if os.geteuid() != 0:
        print("note: the archives are not made as another user here: only root "
              "can become another user")
        return
    # The other user is to reach this script's own temporary folder too.
    os.chmod(tempfile.gettempdir(), 0o755)
    with tempfile.TemporaryDirectory() as folder:
        readable_by_all(folder)
        python = other_users_python([os.path.join(args.build, "CPackConfig.cmake")])
        if not python:
            print("note: the archives are not made as another user here: user %d "
                  "cannot read the build folder %s, or has no Python to run"
                  % (OTHER_USER, args.build))
            return
        config = tree_config(args, folder, archive, python)
        made_there = os.path.join(folder, "as-other-user")
        os.mkdir(made_there)
        readable_by_all(folder)
        os.chmod(made_there, 0o777)
        cpack(args, config, made_there, user=True)
        report.check("the %s is made by another user with the same bytes"
                     % archive.what,
                     same_bytes(os.path.join(made_there, archive.file_name),
                                archive.bytes))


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


def tracked_files(git, checkout):
    """The files of the last commit in the checkout's folder, as git tells
    them, which may be part of a larger repository; None where git has
    none."""
    if not git:
        return None
    listed, _, status = bounded([git, "-C", checkout, "ls-tree", "-r", "-z",
                                 "--name-only", "HEAD"], env=GIT_ENVIRONMENT)
    names = [name.decode() for name in listed.split(b"\0") if name]
    return (names or None) if status == 0 else None


def run_unpacked(args, report, folder, program):
    """Runs the program that an archive holds, where it can run."""
    if args.cross and not args.emulator:
        print("note: %s was not found; the archive's program is not run" % args.cross)
    else:
        report.run("its program runs", runs, args.emulator + [program], folder)


def check_linux(args, report, folder, archive):
    name = top_folder(archive.file_name)
    path = os.path.join(folder, archive.file_name)
    report.check("the binary archive holds program, manual page and texts",
                 listing_problems(files_in(path), [
                     name + "/bin/magassag",
                     name + "/share/man/man1/magassag.1",
                     name + "/share/doc/magassag/README.md",
                     name + "/share/doc/magassag/NEWS",
                     name + "/share/doc/magassag/LICENSE"]))
    unpack(path, folder)
    program = os.path.join(folder, name, "bin", "magassag")
    if os.path.exists(program):
        run_unpacked(args, report, folder, program)
        report.check("its program is a stripped PIE, linked %sally" % args.link,
                     elf_problems(program, args.pointer_size, args.link))


def configure(args, source, build):
    """Configures a build of source; its archives are made with the Python
    that runs this test, wherever it is, as a PATH without git finds it."""
    succeed([args.cmake, "-S", source, "-B", build, "-DBUILD_TESTING=OFF",
             "-DPython3_EXECUTABLE=" + sys.executable])


def check_source(args, report, folder, archive):
    name = top_folder(archive.file_name)
    path = os.path.join(folder, archive.file_name)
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
        check_committed(args, report, folder, name, "a clone below builds/ at a path "
                        "of accents, packed in the C locale", clone(args, folder))
        check_committed(args, report, folder, name, "a folder of a larger repository",
                        in_larger_repository(args, folder))
        check_other_owner(args, report, folder, archive)
        check_commit_times(args, report, folder, archive)
        check_refusing_checkouts(args, report, folder, archive)
    check_unpacked(args, report, folder, name, path)


def clone(args, folder, where=os.path.join("builds", "gr\u0171p \u00e9", "magassag")):
    """A clone of the source folder's checkout at folder/where, by default
    below a folder named builds, as CI runners keep checkouts, at a path
    that ASCII cannot spell; returns its folder. The checkout's objects are
    copied, not linked, so that not even their times change."""
    cloned = os.path.join(folder, where)
    git(args, "clone", "--quiet", "--no-hardlinks", SOURCE, cloned)
    return cloned


def configured(args, folder, where):
    """A clone at folder/where, configured in its folder build; returns the
    clone's folder and its source package's CPack file."""
    cloned = clone(args, folder, where)
    configure(args, cloned, os.path.join(cloned, "build"))
    return cloned, os.path.join(cloned, "build", "CPackSourceConfig.cmake")


def check_commit_times(args, report, folder, archive):
    """Two clones of one commit, packed a second apart without
    SOURCE_DATE_EPOCH: the same bytes, every entry dated by the commit; and
    the same bytes as ever whatever the packager's git config says."""
    packed = []
    for where in ["first", "second"]:
        _, config = configured(args, folder, where)
        if packed:
            time.sleep(1.1)
        made = os.path.join(folder, "made-" + where)
        cpack(args, config, made, epoch=None)
        packed.append(os.path.join(made, archive.file_name))
    report.check("two clones of one commit, packed a second apart without "
                 "SOURCE_DATE_EPOCH, give the same bytes",
                 same_bytes(packed[1], read(packed[0])))
    when = int(git(args, "log", "-1", "--format=%ct", cwd=SOURCE))
    report.check("without SOURCE_DATE_EPOCH, every entry of the source archive "
                 "is dated by the last commit, %d" % when,
                 ["%s: time %d" % (entry.name, entry.mtime) for entry in held(packed[0])
                  if entry.mtime != when][:5])
    first = os.path.join(folder, "first")
    home = os.path.join(folder, "packager")
    os.makedirs(home)
    attributes = os.path.join(home, "attributes")
    with open(attributes, "w", encoding="utf-8") as file:
        file.write("* text eol=crlf\n")
    configs = [("core.autocrlf = true in the packager's ~/.gitconfig",
                "[core]\n\tautocrlf = true\n", None),
               ("a global attributes file with eol=crlf",
                "[core]\n\tattributesFile = %s\n" % attributes, None),
               ("core.autocrlf = true in the checkout's own config", "", "true")]
    for how, global_config, local in configs:
        with open(os.path.join(home, ".gitconfig"), "w", encoding="utf-8") as file:
            file.write(global_config)
        if local:
            git(args, "-C", first, "config", "core.autocrlf", local)
        made = os.path.join(folder, "made-with-config")
        shutil.rmtree(made, ignore_errors=True)
        cpack(args, os.path.join(first, "build", "CPackSourceConfig.cmake"), made,
              env={"HOME": home, "XDG_CONFIG_HOME": home})
        report.check("with %s, the source archive has the same bytes" % how,
                     same_bytes(os.path.join(made, archive.file_name), archive.bytes))


# A name of a committed file that is not UTF-8: e with an acute accent in
# Latin-1.
NOT_UTF8 = b"caf\xe9.txt"


def check_refusing_checkouts(args, report, folder, archive):
    """Checkouts whose last commit cannot be packed, or cannot be known: cpack
    fails, saying why, and leaves no archive and no checksum."""
    first = os.path.join(folder, "first")
    first_config = os.path.join(first, "build", "CPackSourceConfig.cmake")
    no_git = os.path.join(folder, "no-git")  # a PATH with nothing on it
    os.makedirs(no_git)
    report.check("in a checkout, with git not found, cpack stops",
                 refused(args, first_config, archive.file_name, "git was not found",
                         env={"PATH": no_git}))

    committer, config = configured(args, folder, "committer")
    with open(os.path.join(committer.encode(), NOT_UTF8), "w") as file:
        file.write("named in Latin-1\n")
    git(args, "add", ".", cwd=committer)
    git(args, "commit", "--quiet", "-m", "a name that is not UTF-8", cwd=committer)
    report.check("with a committed name that is not UTF-8, cpack stops naming it",
                 refused(args, config, archive.file_name, "caf\\xe9.txt"))
    git(args, "reset", "--quiet", "--hard", "HEAD~1", cwd=committer)
    head = git(args, "rev-parse", "HEAD", cwd=committer).strip()
    git(args, "update-index", "--add", "--cacheinfo", "160000,%s,vendored" % head,
        cwd=committer)
    git(args, "commit", "--quiet", "-m", "a submodule", cwd=committer)
    report.check("with a submodule committed, cpack stops naming it",
                 refused(args, config, archive.file_name, "vendored is a git submodule"))

    main_checkout = clone(args, folder, "main-checkout")
    worktree = os.path.join(folder, "worktree")
    git(args, "-C", main_checkout, "worktree", "add", "--quiet", worktree)
    configure(args, worktree, os.path.join(worktree, "build"))
    os.rename(main_checkout, main_checkout + "-moved")
    report.check("in a worktree whose main checkout has moved, cpack stops with "
                 "git's message",
                 refused(args, os.path.join(worktree, "build", "CPackSourceConfig.cmake"),
                         archive.file_name, "not a git repository"))

    with open(os.path.join(first, ".git", "index"), "r+b") as index:
        index.write(b"not an index")
    report.check("with a corrupt index, cpack stops with git's message",
                 refused(args, first_config, archive.file_name, "index"))


def in_larger_repository(args, folder):
    """The project as the folder vendor/magassag of a larger repository,
    with a file of that folder that is not committed; returns the folder."""
    outer = os.path.join(folder, "larger")
    project = os.path.join(outer, "vendor", "magassag")
    os.makedirs(project)
    committed = os.path.join(folder, "committed.tar")
    git(args, "-C", SOURCE, "archive", "--format=tar", "--output", committed, "HEAD")
    unpack(committed, project)
    with open(os.path.join(outer, "README"), "w", encoding="utf-8") as file:
        file.write("A repository that holds more than magassag.\n")
    git(args, "init", "--quiet", cwd=outer)
    git(args, "add", ".", cwd=outer)
    git(args, "commit", "--quiet", "-m", "vendored", cwd=outer)
    with open(os.path.join(project, "stray.txt"), "w", encoding="utf-8") as file:
        file.write("not committed\n")
    return project


def check_committed(args, report, folder, name, where, project):
    """From a checkout's folder with an edit that is not committed, the
    source archive is that folder's part of the last commit, and cpack names
    the edit; git is asked in the C locale whatever the packager's is."""
    edited = os.path.join(project, "README.md")
    # As the commit holds it, not as the checkout has it: a user's
    # core.autocrlf gives the checkout CRLF line ends.
    committed, error, status = bounded([args.git, "show", "HEAD:./README.md"],
                                       cwd=project, env=GIT_ENVIRONMENT)
    if status != 0:
        raise RuntimeError("git show HEAD:./README.md: %s (%s)"
                           % (error.decode(errors="replace"), status))
    with open(edited, "ab") as file:
        file.write(b"\nAn edit that was not committed.\n")
    build = os.path.join(project, "build")
    configure(args, project, build)
    made = os.path.join(folder, "made-" + os.path.basename(os.path.dirname(project)))
    said = cpack(args, os.path.join(build, "CPackSourceConfig.cmake"), made,
                 env={"LC_ALL": "C"})
    files = files_in(os.path.join(made, name + ".tar.gz"))
    report.check("from %s, the source archive is the last commit's files" % where,
                 listing_problems(files, [name + "/" + path
                                          for path in tracked_files(args.git, project)]))
    report.check("from %s, an edit that was not committed is not in it, and cpack "
                 "says so" % where,
                 (["the edit is in it"]
                  if files.get(name + "/README.md") != committed else [])
                 + ([] if "README.md" in said and "not committed" in said
                    else ["cpack said: %s" % said]))


def check_other_owner(args, report, folder, archive):
    """In a checkout of another user's, which git will not read, cpack stops
    with git's message rather than pack the folder as it is, and leaves no
    archive. Only root can give a checkout to another user."""
    if os.geteuid() != 0:
        print("note: no checkout of another user's is packed here: only root can "
              "give one away")
        return
    # A clone of its own: the objects of one that shares them with the source
    # folder's checkout would be given away too.
    theirs = clone(args, folder, "theirs")
    for path, folders, names in os.walk(theirs):
        for name in [path] + [os.path.join(path, name) for name in folders + names]:
            os.lchown(name, OTHER_USER, OTHER_USER)
    build = os.path.join(folder, "theirs-build")
    configure(args, theirs, build)
    made = os.path.join(folder, "from-theirs")
    home = os.path.join(folder, "home")  # no safe.directory of the packager's
    os.makedirs(home)
    try:
        cpack(args, os.path.join(build, "CPackSourceConfig.cmake"), made,
              env={"HOME": home, "XDG_CONFIG_HOME": home, "GIT_CONFIG_NOSYSTEM": "1"})
        problems = ["cpack succeeded"]
    except RuntimeError as failed:
        said = str(failed)
        problems = [] if "dubious ownership" in said and "safe.directory" in said \
            else ["cpack said: %s" % said[-600:]]
    left = os.listdir(made) if os.path.isdir(made) else []
    report.check("in a checkout of another user's, cpack stops with git's message "
                 "and leaves no archive",
                 problems + ["%s is left" % name for name in left
                             if name.startswith(archive.file_name)])


# Folders that the unpacked source archive is built and packed in: r? beside
# r1, which a pattern of the path would find too; copy{1}, whose { } a
# regular expression reads as a count.
UNPACKED_IN = ["r?", "copy{1}"]
# A path below the source folder that a ustar header holds only split at an
# earlier "/" than its last: 60 bytes thrice, then f.txt.
LONG_PATH = os.path.join("a" * 60, "b" * 60, "c" * 60, "f.txt")


def check_unpacked(args, report, folder, name, path):
    """The unpacked source archive, outside any checkout, in each folder of
    UNPACKED_IN, built in a folder out/: its own source archive holds what
    it came from, and nothing of out/, nor of the files that r1's out/ holds
    where cpack stages a source package. There a link to a folder stops
    cpack, as a link to a file does, and a long path is packed."""
    for where in UNPACKED_IN:
        source = os.path.join(folder, where, name)
        unpack(path, os.path.join(folder, where))
        build = os.path.join(source, "out")
        configure(args, source, build)
        config = os.path.join(build, "CPackSourceConfig.cmake")
        with open(config, encoding="utf-8") as file:
            tag = re.search(r'^set\(CPACK_TOPLEVEL_TAG "([^"]+)"\)', file.read(),
                            re.MULTILINE).group(1)
        staged = os.path.join(folder, "r1", name, "out", "_CPack_Packages", tag, "TGZ",
                              name)
        os.makedirs(staged, exist_ok=True)
        with open(os.path.join(staged, "stray.txt"), "w", encoding="utf-8") as file:
            file.write("not the source\n")
        cpack(args, config, build)  # which cpack stages in, as its targets do
        files = files_in(os.path.join(build, name + ".tar.gz"))
        report.check("from the unpacked source in %s, built in out/, the same files "
                     "and nothing else" % where, listing_problems(files, files_in(path)))

    linked = os.path.join(source, "linked")
    for target in ["tests", "README.md"]:
        os.symlink(target, linked)
        report.check("outside a checkout, a link to %s stops cpack"
                     % ("a folder" if target == "tests" else "a file"),
                     refused(args, config, name + ".tar.gz", "neither a file nor a folder"))
        os.remove(linked)
    long_path = os.path.join(source, LONG_PATH)
    os.makedirs(os.path.dirname(long_path))
    with open(long_path, "w", encoding="utf-8") as file:
        file.write("far down\n")
    try:
        cpack(args, config, build)
        problems = [] if files_in(os.path.join(build, name + ".tar.gz")).get(
            name + "/" + LONG_PATH) == b"far down\n" else ["it is not in the archive"]
    except RuntimeError as failed:
        problems = ["cpack failed: %s" % str(failed)[-400:]]
    report.check("outside a checkout, a file at a path of %d bytes is packed"
                 % len(name + "/" + LONG_PATH), problems)


def check_windows(args, report, folder, archive):
    name = top_folder(archive.file_name)
    path = os.path.join(folder, archive.file_name)
    texts = [("README.txt", "README.md"), ("NEWS.txt", "NEWS"),
             ("LICENSE.txt", "LICENSE")]
    files = files_in(path)
    report.check("the zip holds the program and its texts", listing_problems(
        files, [name + "/magassag.exe"] + [name + "/" + text for text, _ in texts]))
    for text, source in texts:
        if name + "/" + text not in files:
            continue
        with open(os.path.join(SOURCE, source), "rb") as original:
            want = original.read().replace(b"\n", b"\r\n")
        report.check("its %s is %s with CRLF line ends" % (text, source),
                     [] if files[name + "/" + text] == want else ["it differs"])
    unpack(path, folder)
    program = os.path.join(folder, name, "magassag.exe")
    if os.path.exists(program):
        run_unpacked(args, report, folder, program)
        report.check("its program is stripped", pe_problems(program))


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
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--git", default="/usr/bin/git")
    args = platform_options(parser).parse_args()
    watch_for_leftovers(args)
    if not os.path.exists(args.git):
        print("note: git was not found; the source archive is checked as outside "
              "a checkout")
        args.git = ""
    report = Report()
    made = []
    for what, config, file_name in archive_names(args):
        with tempfile.TemporaryDirectory() as folder:
            archive = make(args, report, folder, what, config, file_name)
            if archive:
                made.append(archive)
                {"binary archive": check_linux, "source archive": check_source,
                 "zip": check_windows}[what](args, report, folder, archive)
    check_same_bytes(args, report, made)
    check_other_times(args, report, made)
    check_failures(args, report, made)
    check_other_user(args, report, made)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
