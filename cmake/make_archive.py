"""Makes a release archive and its checksum; run by the targets package
and package_source, and by distcheck.py for the source archive.

    make_archive.py ARCHIVE --top NAME --install BUILD --cmake CMAKE [--config C]
    make_archive.py ARCHIVE --top NAME --tree FOLDER
    make_archive.py ARCHIVE --top NAME --source FOLDER
                    [--ignore REGEX]... [--ignore-folder PATH]...

In order: ARCHIVE and ARCHIVE.sha256 are removed, before anything else is
done. Then what goes into the archive is gathered:

  --install: the program is built (cmake --build BUILD --target magassag),
    then installed, stripped, into a staging folder made for this run
    (cmake --install BUILD --strip), and that tree is packed.
  --tree: the tree below FOLDER, as it is.
  --source: the source folder. When it, or a folder above it, holds .git, it
    lies in a git checkout, and the archive holds what the last commit holds
    of it, byte for byte, whatever the packager's git config says; git must
    then be there and answer, and the checkout must have a commit. HEAD is
    resolved once, to a commit, and all is read from that commit. A change
    not committed is not in the archive, and is named in a warning. A folder
    in a checkout whose last commit does not hold it is packed as it is,
    with a warning. Outside a checkout, the folder is packed as it is, less
    every path that one of the regular expressions finds (matched against
    the path below the folder, with "/" between folders) or that lies in one
    of the folders given.

Each lies in one top folder NAME, which has an entry of its own. Nothing
tells who packed: every entry belongs to user and group 0 and names none,
folders and programs have mode 0755 and other files 0644, and the entries
stand in the order of their names. Every time is SOURCE_DATE_EPOCH when it
is set; else, in the source archive of a checkout, the last commit's time,
and otherwise the file's own. Names are read and written as UTF-8 in any
locale; one that is not UTF-8 is refused. A .tar.gz is a ustar archive,
its headers written field by field, gzipped with no name or time; a .zip
holds Unix modes.

The archive's bytes are read back and must hold exactly those entries,
byte for byte. Then the archive is written, and then its checksum, as
sha256sum writes it: each beside its place first, then moved there, so that
no part of either is ever left under its name, and the checksum only once
the archive is whole.

When anything fails, and when the script is stopped by SIGINT, SIGTERM or
SIGHUP, the command it runs is ended, neither the archive nor its checksum
is left, and it exits non-zero after one message. Its commands run through
supervise.py, the tests' own, which the build copies beside it.
"""

import os
import sys

# supervise.py and hold_stops.py are beside this script in the build folder;
# in the source folder, they are the tests'. A stop that comes before the
# archive's names are known waits until they are, so that it removes what
# an earlier run left of them too.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                             "tests"))
import hold_stops  # noqa: F401,E402

import argparse  # noqa: E402
import contextlib
import fcntl
import gzip
import hashlib
import io
import re
import shutil
import stat
import tarfile
import tempfile
import time
import zipfile

import supervise  # noqa: E402

BLOCK, RECORD = 512, 20 * 512
# The times that each kind of archive can hold: a tar header's eleven octal
# digits, a zip's MS-DOS times from 1980 to 2107.
TIMES = {"tar": (0, 8 ** 11 - 1), "zip": (315532800, 4354819199)}
LEFT = []  # the archive's files, removed when the script fails or is stopped
NAME = "make_archive.py"  # the script that says what happened
GRACE = 1  # seconds that a command it runs, a build or git, has to end when stopped


def run(command, input=b"", **popen):
    """Runs a command to its end, in a session of its own, as a stop ends
    it; returns its output, errors and status."""
    return supervise.bounded(command, input, timeout=None, grace=GRACE, **popen)


class Refused(Exception):
    """What keeps the archive from being made right, as the packager is to
    read it."""


class Entry:
    def __init__(self, folder, mode, mtime, content=b""):
        self.folder = folder
        self.mode = 0o755 if folder or mode & stat.S_IXUSR else 0o644
        self.mtime = int(mtime)
        self.content = content


def from_tree(top):
    """The files and folders below top, as the file system has them."""
    entries = {}
    for path, folders, names in os.walk(top):
        folders.sort()
        for name in folders + names:
            full = os.path.join(path, name)
            relative = os.path.relpath(full, top).replace(os.sep, "/")
            entries[relative] = entry_of(full)
    return entries


def entry_of(path):
    status = os.lstat(path)
    if stat.S_ISDIR(status.st_mode):
        return Entry(True, status.st_mode, status.st_mtime)
    if not stat.S_ISREG(status.st_mode):
        raise Refused("%s: neither a file nor a folder" % shown(path))
    with open(path, "rb") as file:
        return Entry(False, status.st_mode, status.st_mtime, file.read())


def from_folder(top, ignored, ignored_folders):
    """The files below top that no pattern finds in their path below top,
    and that lie in none of the ignored folders, with the folders that hold
    them. A link, to a file or a folder, is refused: it would point
    elsewhere once unpacked."""
    patterns = [re.compile(pattern) for pattern in ignored]
    left_out = [os.path.realpath(folder) for folder in ignored_folders]
    entries = {}
    for path, folders, names in os.walk(top):
        folders.sort()
        kept = []
        for name in folders + names:
            full = os.path.join(path, name)
            relative = os.path.relpath(full, top).replace(os.sep, "/")
            folder = name in folders and not os.path.islink(full)
            if any(pattern.search(relative + "/" if folder else relative)
                   for pattern in patterns) \
                    or os.path.realpath(full) in left_out:
                continue
            if folder:
                kept.append(name)
            else:
                entries[relative] = entry_of(full)
        folders[:] = kept
    return entries


def checkout_of(folder):
    """The folder, or the nearest folder above it, that holds .git, as a
    checkout's top and a worktree's do; None outside any checkout."""
    here = os.path.realpath(folder)
    while True:
        if os.path.lexists(os.path.join(here, ".git")):
            return here
        above = os.path.dirname(here)
        if above == here:
            return None
        here = above


class Git:
    """git, asked in the C locale and without optional locks, with the
    packager's own config and environment: what it says of which folders
    are safe is then git's own, includes and all. What is read of a commit
    is its trees and blobs as they are stored, to which no filter or
    line-end conversion of any config applies."""

    # What would make git read another repository than the folder's own, as
    # a hook that runs the build has them set; the rest of git's
    # environment, GIT_CONFIG_GLOBAL and GIT_CONFIG_COUNT among it, is the
    # packager's config.
    ELSEWHERE = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                 "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_COMMON_DIR", "GIT_NAMESPACE",
                 "GIT_PREFIX"}

    def __init__(self, path):
        self.path = path
        self.environment = supervise.without("LANGUAGE", *self.ELSEWHERE)
        self.environment.update(LC_ALL="C", GIT_OPTIONAL_LOCKS="0")

    def run(self, folder, *words, stdin=b""):
        """What git says to words in folder: its status, output and errors."""
        out, err, status = run([self.path] + list(words), stdin, cwd=folder,
                               env=self.environment)
        return status, out, err.decode(errors="replace").strip()

    def ask(self, folder, *words, stdin=b""):
        """What git answers to words in folder; refuses when it fails."""
        status, said, error = self.run(folder, *words, stdin=stdin)
        if status != 0:
            raise failure(folder, words, status, error)
        return said


def failure(folder, words, status, error):
    return Refused("git %s, in %s, failed (%d), so the source archive is not made:\n"
                   "%s\nPack as the checkout's owner, or do as git says above, then "
                   "pack again." % (" ".join(words), shown(folder), status, error))


def from_checkout(folder, top):
    """What the last commit holds of the folder, in the checkout at top, each
    file dated by the commit; None when the commit does not hold the
    folder."""
    found = shutil.which("git")
    if not found:
        raise Refused("%s lies in the git checkout %s, but git was not found, which "
                      "tells what its last commit holds. Install git and pack again, "
                      "or pack a copy of the folder outside any checkout."
                      % (shown(folder), shown(top)))
    git = Git(found)
    where = os.fsdecode(git.ask(folder, "rev-parse", "--show-toplevel").strip())
    if os.path.realpath(where) != top:
        raise Refused("%s holds .git, but git takes %s for its checkout: pack in a "
                      "checkout that git reads as one" % (shown(top), shown(where)))
    words = ["rev-parse", "--verify", "--quiet", "HEAD^{commit}"]
    status, said, error = git.run(folder, *words)
    if status == 1 and not error:
        raise Refused("%s lies in the git checkout %s, which has no commit yet: the "
                      "source archive holds the last commit. Commit, then pack again."
                      % (shown(folder), shown(top)))
    if status != 0:
        raise failure(folder, words, status, error)
    commit = said.decode().strip()  # what everything is read from
    words = ["rev-parse", "--verify", "--quiet", commit + ":./"]
    status, _, error = git.run(folder, *words)
    if status == 1 and not error:
        warn("%s is in a git checkout but not in its last commit, so the source "
             "archive holds the folder as it is" % shown(folder))
        return None
    if status != 0:
        raise failure(folder, words, status, error)
    # As git itself compares the files with the commit, through the
    # packager's own line-end settings.
    changed = git.ask(folder, "diff", "--no-ext-diff", "--no-textconv", "--name-only",
                      "-z", commit, "--", ".")
    changed = [name.decode(errors="replace") for name in changed.split(b"\0") if name]
    if changed:
        warn("The source archive holds the last commit; these changes are not in "
             "it, as they are not committed:\n" + "\n".join(changed))
    untracked = git.ask(folder, "ls-files", "-z", "--others", "--exclude-standard",
                        "--", ".")
    untracked = [name.decode(errors="replace") for name in untracked.split(b"\0")
                 if name]
    if untracked:
        warn("The source archive holds the last commit; these files are not in it, "
             "as git does not track them:\n" + "\n".join(untracked))
    listed = git.ask(folder, "ls-tree", "-r", "-z", "--full-tree", commit + ":./")
    files = []
    for line in listed.split(b"\0"):
        if not line:
            continue
        fields, _, path = line.partition(b"\t")
        mode, kind, name = fields.split()
        path = os.fsdecode(path)
        if kind == b"commit":
            raise Refused("%s is a git submodule, which the source archive cannot "
                          "hold: its files are another repository's" % shown(path))
        if mode not in (b"100644", b"100755"):
            raise Refused("%s: neither a file nor a folder (git mode %s)"
                          % (shown(path), mode.decode()))
        files.append((path, int(mode, 8), name))
    contents = blobs(git, folder, [name for _, _, name in files])
    when = commit_time(git.ask(folder, "cat-file", "commit", commit))
    return {path: Entry(False, mode, when, content)
            for (path, mode, _), content in zip(files, contents)}


def commit_time(said):
    """The committer's time of a commit as git stores it: no config, such as
    log.showSignature, changes what cat-file gives."""
    found = re.search(rb"^committer .* ([0-9]+) [-+][0-9]{4}$", said, re.MULTILINE)
    if not found:
        raise Refused("git cat-file gave a commit without a committer's time")
    return int(found.group(1))


def blobs(git, folder, names):
    """The bytes of each blob named, as the commit holds them: no filter or
    line-end conversion of the packager's applies."""
    said = git.ask(folder, "cat-file", "--batch",
                   stdin=b"".join(name + b"\n" for name in names))
    contents, at = [], 0
    for name in names:
        end = said.index(b"\n", at)
        header = said[at:end].split()
        if header[:2] != [name, b"blob"]:
            raise Refused("git cat-file gave %r for %s" % (said[at:end], name.decode()))
        size = int(header[2])
        contents.append(said[end + 1:end + 1 + size])
        at = end + 1 + size + 1
    return contents


def complete(entries, top):
    """The entries under the top folder, with an entry for every folder that
    holds one, and the top folder's own; a folder that had none gets the
    newest time of all (a checkout's: the commit's). Each name must be
    UTF-8, as tar and zip readers take it."""
    newest = max([entry.mtime for entry in entries.values()] + [0])
    named = {}
    for name, entry in entries.items():
        try:
            name.encode()
        except UnicodeEncodeError:
            raise Refused("%s: a name that is not UTF-8, which an archive does not "
                          "hold everywhere alike; rename it, then pack again"
                          % shown(name)) from None
        named[top + "/" + name] = entry
    for name in list(named):
        while "/" in name:
            name = name.rpartition("/")[0]
            named.setdefault(name, Entry(True, 0, newest))
    return named


def shown(text):
    """A name as a message can show it, bytes that are not UTF-8 as \\xHH."""
    return text.encode(errors="surrogateescape").decode(errors="backslashreplace")


def release_time(entries, kind):
    """Every time SOURCE_DATE_EPOCH, when it is set: a whole number of
    seconds since 1970 that an archive of the kind can hold."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is None:
        return
    earliest, latest = TIMES[kind]
    advice = (", from %d to %d for a %s (the last commit's: git log -1 "
              "--no-show-signature --format=%%ct), or unset it" % (earliest, latest, kind))
    if given == "":
        raise Refused("SOURCE_DATE_EPOCH is set but empty: give it the release's time "
                      "in seconds since 1970" + advice)
    if not re.fullmatch(r"[0-9]+", given) or not earliest <= int(given) <= latest:
        raise Refused("SOURCE_DATE_EPOCH is %r: give it the release's time as a whole "
                      "number of seconds since 1970%s" % (given, advice))
    for entry in entries.values():
        entry.mtime = int(given)


def tar_gz(entries):
    """A gzipped tar of the entries, its headers written field by field as
    POSIX's ustar format has them: Python's tarfile writes some fields
    otherwise from one version to the next."""
    tar = b"".join(ustar_entry(name, entries[name]) for name in sorted(entries))
    tar += bytes(2 * BLOCK)
    tar += bytes(-len(tar) % RECORD)
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0,
                       compresslevel=9) as file:
        file.write(tar)
    return packed.getvalue()


def ustar_name(name):
    """A name as ustar holds it: whole when it fits the name field, else
    split at the first "/" that leaves a prefix and a name that fit."""
    if len(name.encode()) <= 100:
        return "", name
    for at in [k for k, c in enumerate(name.rstrip("/")) if c == "/"]:
        prefix, rest = name[:at], name[at + 1:]
        if len(prefix.encode()) <= 155 and len(rest.encode()) <= 100:
            return prefix, rest
    raise Refused("%s: too long a name for a tar header" % name)


def ustar_entry(name, entry):
    prefix, name = ustar_name(name + "/" if entry.folder else name)
    if entry.mtime > TIMES["tar"][1]:
        raise Refused("%s: time %d is beyond what a tar header holds" % (name, entry.mtime))

    def number(value, width):
        return b"%0*o\0" % (width - 1, value)

    fields = [name.encode().ljust(100, b"\0"), number(entry.mode, 8),
              number(0, 8), number(0, 8),  # user and group 0
              number(len(entry.content), 12), number(entry.mtime, 12),
              b" " * 8,  # the checksum, counted as spaces
              b"5" if entry.folder else b"0", bytes(100),
              b"ustar\x0000", bytes(32), bytes(32),  # no user or group names
              number(0, 8), number(0, 8), prefix.encode().ljust(155, b"\0"),
              bytes(12)]
    header = b"".join(fields)
    header = header[:148] + b"%06o\0 " % sum(header) + header[156:]
    return header + entry.content + bytes(-len(entry.content) % BLOCK)


def zipped(entries):
    packed = io.BytesIO()
    earliest, latest = TIMES["zip"]
    with zipfile.ZipFile(packed, "w") as archive:
        for name in sorted(entries):
            entry = entries[name]
            if not earliest <= entry.mtime <= latest:
                raise Refused("%s: the time %d is beyond what a zip holds (1980 to 2107)"
                              % (name, entry.mtime))
            info = zipfile.ZipInfo(name + "/" if entry.folder else name,
                                   time.gmtime(entry.mtime)[:6])
            info.create_system = 3  # the modes are Unix modes
            kind = stat.S_IFDIR if entry.folder else stat.S_IFREG
            info.external_attr = (kind | entry.mode) << 16
            if entry.folder:
                info.external_attr |= 0x10  # the MS-DOS folder bit
            info.compress_type = zipfile.ZIP_STORED if entry.folder \
                else zipfile.ZIP_DEFLATED
            archive.writestr(info, entry.content)
    return packed.getvalue()


def held(made, kind):
    """Each entry of the archive's bytes: its name, whether it is a folder,
    and its content."""
    if kind == "zip":
        with zipfile.ZipFile(io.BytesIO(made)) as archive:
            return {entry.filename.rstrip("/"): (entry.is_dir(), archive.read(entry))
                    for entry in archive.infolist()}
    with tarfile.open(fileobj=io.BytesIO(made), encoding="utf-8") as archive:
        return {member.name: (member.isdir(), archive.extractfile(member).read()
                              if member.isfile() else b"")
                for member in archive.getmembers()}


def problems(made, kind, entries):
    """What the archive's bytes hold otherwise than the entries."""
    seen = held(made, kind)
    found = ["missing: %s" % name for name in sorted(set(entries) - set(seen))]
    found += ["not wanted: %s" % name for name in sorted(set(seen) - set(entries))]
    found += ["%s: not as it is to be packed" % name
              for name in sorted(set(seen) & set(entries))
              if seen[name] != (entries[name].folder, entries[name].content)]
    return found


WARNINGS = []  # told once the archive is made; a refusal is the one message


def warn(text):
    WARNINGS.append(text)


def write(path, made):
    """The bytes at path, or nothing there: they are written beside it
    first."""
    partial = path + ".part"
    try:
        with open(partial, "wb") as file:
            file.write(made)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def built_and_installed(build, cmake, config, staging):
    """The program built, and the build installed, stripped, into staging:
    there and nowhere else, whatever DESTDIR the packager has set for an
    install of their own."""
    configuration = ["--config", config] if config else []
    for words, what in [(["--build", build, "--target", "magassag"], "built"),
                        (["--install", build, "--strip", "--prefix", staging],
                         "installed")]:
        out, err, status = run([cmake] + words + configuration,
                               env=supervise.without("DESTDIR"))
        if status != 0:
            said = (out + err).decode(errors="replace").strip()
            raise Refused("the program could not be %s (cmake %s ended with %s):\n%s"
                          % (what, " ".join(words[:1]), status, said[-2000:]))
    return from_tree(staging)


def gathered(args):
    """What the archive is to hold, by name below its top folder."""
    if args.install:
        staging = tempfile.mkdtemp(prefix="staging-")  # in the script's folder
        return built_and_installed(args.install, args.cmake, args.config, staging)
    if args.tree:
        return from_tree(args.tree)
    top = checkout_of(args.source)
    entries = from_checkout(args.source, top) if top else None
    if entries is None:
        entries = from_folder(args.source, args.ignore, args.ignore_folder)
    return entries


def make(args):
    kind = "zip" if args.archive.endswith(".zip") else "tar"
    entries = gathered(args)
    if not entries:
        raise Refused("%s: nothing to pack" % (args.install or args.tree or args.source))
    entries = complete(entries, args.top)
    release_time(entries, kind)
    made = zipped(entries) if kind == "zip" else tar_gz(entries)
    found = problems(made, kind, entries)
    if found:
        raise Refused("it does not hold what it should:\n    %s"
                      % "\n    ".join(found[:20]))
    line = "%s  %s\n" % (hashlib.sha256(made).hexdigest(), os.path.basename(args.archive))
    with alone(args.archive):
        write(args.archive, made)
        write(args.archive + ".sha256", line.encode())
    for text in WARNINGS:
        print(text, file=sys.stderr)


@contextlib.contextmanager
def alone(archive):
    """Holds the archive's folder for this run alone, as runs at once in one
    folder would otherwise remove each other's archive between its writing
    and its checksum's. The folder itself is locked: no file is made for
    it."""
    folder = os.open(os.path.dirname(os.path.abspath(archive)), os.O_RDONLY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        yield
    finally:
        os.close(folder)


def remove_earlier(archive):
    """Removes what an earlier run left of the archive; refuses, saying what
    stays, where it cannot."""
    with alone(archive):
        for path in LEFT:
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            except OSError as error:
                sys.exit("%s: %s is not made: %s could not be removed (%s), so the "
                         "older file is still there, and is not of this build"
                         % (NAME, shown(archive), shown(path), error.strerror))


def remove_left():
    for path in LEFT:
        with contextlib.suppress(OSError):
            os.remove(path)


def stopped(number):
    """What a stop does besides ending the command that runs and removing
    the script's folder: the archive and its checksum go too."""
    remove_left()
    print("%s: stopped by signal %d; nothing is left" % (NAME, number),
          file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("archive")
    parser.add_argument("--top", required=True, help="the name of the top folder")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--install", metavar="BUILD",
                        help="a build folder, whose install tree is packed")
    source.add_argument("--tree", help="a folder whose whole tree is packed")
    source.add_argument("--source", help="the source folder")
    parser.add_argument("--cmake", default="cmake", help="with --install")
    parser.add_argument("--config", help="with --install: the build's configuration")
    parser.add_argument("--ignore", action="append", default=[], metavar="REGEX")
    parser.add_argument("--ignore-folder", action="append", default=[], metavar="PATH")
    try:
        args = parser.parse_args(supervise.words(sys.argv[1:]))
    except OSError as error:
        sys.exit("%s: %s" % (NAME, error))
    # Names as UTF-8 whatever the locale: in another, Python would read the
    # file system's names in the locale's encoding. The stops are held
    # across, and what an earlier run left goes first thing in UTF-8 mode.
    supervise.in_utf8_mode()
    # Whatever an earlier run left goes first: a checksum beside a new
    # archive, or beside none, would say that all is well.
    LEFT.extend([args.archive + ".sha256", args.archive, args.archive + ".part",
                 args.archive + ".sha256.part"])
    supervise.PREFIX = "magassag-archive-"
    supervise.KEPT = 1 << 31  # what git says of the commit is the archive
    supervise.AT_STOP.append(stopped)
    supervise.begin(watch=False)  # which takes the stops from here on
    remove_earlier(args.archive)
    try:
        make(args)
    except (Refused, OSError) as failed:
        with alone(args.archive):
            remove_left()
        sys.exit("%s: %s is not made: %s" % (NAME, args.archive, failed))
    LEFT.clear()  # the archive and its checksum stay, once made


if __name__ == "__main__":
    main()
