"""Rewrites the archives that cpack has made so that nothing in them tells
who packed them, or under what umask: every entry belongs to user and group
0 and names none, folders and programs have mode 0755 and other files 0644,
and the entries stand in the order of their names, not of the packager's
file system. Contents and times are kept as cpack made them.

    owner_and_modes.py ARCHIVE...    (each a .tar.gz or a .zip)
"""

import stat
import struct
import sys
import tarfile
import zipfile
import zlib


def mode(folder, was):
    """0755 for a folder or a file its owner may run, 0644 for the rest."""
    return 0o755 if folder or was & stat.S_IXUSR else 0o644


def fix_tar(path):
    """Writes the tar headers out field by field, as POSIX's ustar format
    has them: Python's tarfile writes some fields otherwise from one version
    to the next."""
    with tarfile.open(path, "r:gz") as archive:
        members = sorted(archive.getmembers(), key=lambda member: member.name)
        tar = b"".join(ustar_entry(member, archive.extractfile(member).read()
                                   if member.isfile() else b"")
                       for member in members)
    tar += bytes(2 * BLOCK)
    tar += bytes(-len(tar) % RECORD)
    with open(path, "wb") as file:
        file.write(gzipped(tar))


def gzipped(data):
    """data in gzip's format, with no name or time in its header, and with
    the same header from every Python."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    header = b"\x1f\x8b\x08\x00" + bytes(4) + b"\x02\xff"  # best, any system
    return (header + packer.compress(data) + packer.flush()
            + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF))


BLOCK, RECORD = 512, 20 * 512


def ustar_entry(member, content):
    if not (member.isfile() or member.isdir()):
        sys.exit("%s: neither a file nor a folder" % member.name)
    name = member.name.rstrip("/") + ("/" if member.isdir() else "")
    prefix = ""
    if len(name.encode()) > 100:  # the rest of a long name goes before it
        prefix, _, name = name.rpartition("/")
        if len(name.encode()) > 100 or len(prefix.encode()) > 155:
            sys.exit("%s: too long a name for a tar header" % member.name)

    def number(value, width):
        return b"%0*o\0" % (width - 1, value)

    fields = [name.encode().ljust(100, b"\0"),
              number(mode(member.isdir(), member.mode), 8),
              number(0, 8), number(0, 8),  # user and group 0
              number(len(content), 12), number(member.mtime, 12),
              b" " * 8,  # the checksum, counted as spaces
              b"5" if member.isdir() else b"0", bytes(100),
              b"ustar\x0000", bytes(32), bytes(32),  # no user or group names
              number(0, 8), number(0, 8), prefix.encode().ljust(155, b"\0"),
              bytes(12)]
    header = b"".join(fields)
    header = header[:148] + b"%06o\0 " % sum(header) + header[156:]
    return header + content + bytes(-len(content) % BLOCK)


def fix_zip(path):
    with zipfile.ZipFile(path) as archive:
        entries = sorted(archive.infolist(), key=lambda entry: entry.filename)
        contents = {entry.filename: archive.read(entry) for entry in entries}
    with zipfile.ZipFile(path, "w") as archive:
        for entry in entries:
            folder = entry.is_dir()
            fixed = zipfile.ZipInfo(entry.filename, entry.date_time)
            fixed.create_system = 3  # the modes are Unix modes
            kind = stat.S_IFDIR if folder else stat.S_IFREG
            fixed.external_attr = (kind | mode(folder, entry.external_attr >> 16)) << 16
            if folder:
                fixed.external_attr |= 0x10  # the MS-DOS folder bit
            fixed.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
            archive.writestr(fixed, contents[entry.filename])


def main():
    for path in sys.argv[1:]:
        if path.endswith(".zip"):
            fix_zip(path)
        elif path.endswith(".tar.gz"):
            fix_tar(path)
        else:
            sys.exit("%s: neither a .tar.gz nor a .zip" % path)


if __name__ == "__main__":
    main()
