"""Makes a release archive anew, in place of the one that cpack made, then
checks it; run by CPackMakeArchive.cmake for each package.

    make_archive.py ARCHIVE --top NAME --tree FOLDER
    make_archive.py ARCHIVE --top NAME --git-tar FILE
    make_archive.py ARCHIVE --top NAME --folder FOLDER [--ignore REGEX]...

ARCHIVE is a .tar.gz or a .zip. What goes into it: the tree that cpack
installed to pack; the files of a tar that git archive wrote; or a folder
as it is, less every path that one of the regular expressions finds (as
CPACK_SOURCE_IGNORE_FILES are read). Each lies in one top folder NAME,
which has an entry of its own.

cpack finds what it packs with a pattern made of the folder's path, so that
a path holding [ ], * or ? packs nothing, or other folders' files; and it
writes the packager's user and group, modes after the packager's umask and
entries in the order of the file system. Here nothing tells who packed:
every entry belongs to user and group 0 and names none, folders and
programs have mode 0755 and other files 0644, and the entries stand in the
order of their names. Every time is SOURCE_DATE_EPOCH when it is set, else
the file's own.

The archive written is then read back and must hold exactly those entries,
byte for byte, with no name that is absolute or holds "..". If it does not,
it is removed, and the exit status is 1.
"""

import argparse
import gzip
import io
import os
import re
import stat
import sys
import tarfile
import time
import zipfile

BLOCK, RECORD = 512, 20 * 512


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
        sys.exit("%s: neither a file nor a folder" % path)
    with open(path, "rb") as file:
        return Entry(False, status.st_mode, status.st_mtime, file.read())


def from_git_tar(path):
    """The files and folders of a tar that git archive wrote."""
    entries = {}
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            name = member.name.rstrip("/")
            if member.isdir():
                entries[name] = Entry(True, member.mode, member.mtime)
            elif member.isfile():
                entries[name] = Entry(False, member.mode, member.mtime,
                                      archive.extractfile(member).read())
            else:
                sys.exit("%s: %s is neither a file nor a folder" % (path, member.name))
    return entries


def from_folder(top, ignored):
    """The files below top that no pattern finds in their whole path, with
    the folders that hold them."""
    patterns = [re.compile(pattern) for pattern in ignored]
    entries = {}
    for path, folders, names in os.walk(top):
        folders.sort()
        for name in names:
            full = os.path.join(path, name)
            if not any(pattern.search(full) for pattern in patterns):
                entries[os.path.relpath(full, top).replace(os.sep, "/")] = entry_of(full)
    return entries


def complete(entries, top):
    """The entries under the top folder, with an entry for every folder that
    holds one, and the top folder's own; a folder that had none gets the
    newest time of all."""
    newest = max([entry.mtime for entry in entries.values()] + [0])
    named = {top + "/" + name: entry for name, entry in entries.items()}
    for name in list(named):
        while "/" in name:
            name = name.rpartition("/")[0]
            named.setdefault(name, Entry(True, 0, newest))
    return named


def release_time(entries):
    """Every time SOURCE_DATE_EPOCH, when it is set."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given is None:
        return
    if not re.fullmatch(r"[0-9]+", given):
        sys.exit("SOURCE_DATE_EPOCH is %r, not a whole number of seconds" % given)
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


def ustar_entry(name, entry):
    name += "/" if entry.folder else ""
    prefix = ""
    if len(name.encode()) > 100:  # the rest of a long name goes before it
        prefix, _, name = name.rstrip("/").rpartition("/")
        name += "/" if entry.folder else ""
        if len(name.encode()) > 100 or len(prefix.encode()) > 155:
            sys.exit("%s/%s: too long a name for a tar header" % (prefix, name))
    if entry.mtime >= 8 ** 11:
        sys.exit("%s: time %d is beyond what a tar header holds" % (name, entry.mtime))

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
    with zipfile.ZipFile(packed, "w") as archive:
        for name in sorted(entries):
            entry = entries[name]
            when = time.gmtime(entry.mtime)[:6]
            if when[0] < 1980 or when[0] > 2107:
                sys.exit("%s: the year %d is beyond what a zip holds"
                         % (name, when[0]))
            info = zipfile.ZipInfo(name + "/" if entry.folder else name, when)
            info.create_system = 3  # the modes are Unix modes
            kind = stat.S_IFDIR if entry.folder else stat.S_IFREG
            info.external_attr = (kind | entry.mode) << 16
            if entry.folder:
                info.external_attr |= 0x10  # the MS-DOS folder bit
            info.compress_type = zipfile.ZIP_STORED if entry.folder \
                else zipfile.ZIP_DEFLATED
            archive.writestr(info, entry.content)
    return packed.getvalue()


def held(path):
    """The name of each entry of the archive at path, as it stands, and
    whether it is a folder and its content."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return [(entry.filename, entry.is_dir(), archive.read(entry))
                    for entry in archive.infolist()]
    with tarfile.open(path) as archive:
        return [(member.name + ("/" if member.isdir() else ""), member.isdir(),
                 archive.extractfile(member).read() if member.isfile() else b"")
                for member in archive.getmembers()]


def problems(path, entries, top):
    """What the archive at path holds otherwise than the entries."""
    found = []
    seen = {}
    for name, folder, content in held(path):
        parts = name.rstrip("/").split("/")
        if name.startswith("/") or ".." in parts or re.match(r"[A-Za-z]:", name):
            found.append("%s: a name that leads out of the folder unpacked into"
                         % name)
        elif parts[0] != top:
            found.append("%s: not in the top folder %s" % (name, top))
        if name.rstrip("/") in seen:
            found.append("%s: twice" % name)
        seen[name.rstrip("/")] = (folder, content)
    for name in sorted(set(entries) - set(seen)):
        found.append("missing: %s%s" % (name, "/" if entries[name].folder else ""))
    for name in sorted(set(seen) - set(entries)):
        found.append("not wanted: %s" % name)
    for name in sorted(set(seen) & set(entries)):
        if seen[name] != (entries[name].folder, entries[name].content):
            found.append("%s: not as it is to be packed" % name)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("archive")
    parser.add_argument("--top", required=True, help="the name of the top folder")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--tree", help="a folder whose whole tree is packed")
    source.add_argument("--git-tar", help="a tar that git archive wrote")
    source.add_argument("--folder", help="a folder packed less what --ignore finds")
    parser.add_argument("--ignore", action="append", default=[], metavar="REGEX")
    args = parser.parse_args()
    if args.tree:
        entries = from_tree(args.tree)
    elif args.git_tar:
        entries = from_git_tar(args.git_tar)
    else:
        entries = from_folder(args.folder, args.ignore)
    if not entries:
        sys.exit("%s: nothing to pack" % (args.tree or args.git_tar or args.folder))
    entries = complete(entries, args.top)
    release_time(entries)
    made = zipped(entries) if args.archive.endswith(".zip") else tar_gz(entries)
    partial = args.archive + ".part"
    with open(partial, "wb") as file:
        file.write(made)
    os.replace(partial, args.archive)
    found = problems(args.archive, entries, args.top)
    if found:
        os.remove(args.archive)
        sys.exit("%s does not hold what it should:\n    %s"
                 % (args.archive, "\n    ".join(found[:20])))


if __name__ == "__main__":
    main()
