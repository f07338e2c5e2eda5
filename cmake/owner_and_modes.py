"""Rewrites the archives that cpack has made so that nothing in them tells
who packed them, or under what umask: every entry belongs to user and group
0 and names none, folders and programs have mode 0755 and other files 0644,
and the entries stand in the order of their names, not of the packager's
file system. Contents and times are kept as cpack made them.

    owner_and_modes.py ARCHIVE...    (each a .tar.gz or a .zip)
"""

import gzip
import io
import stat
import sys
import tarfile
import zipfile


def mode(folder, was):
    """0755 for a folder or a file its owner may run, 0644 for the rest."""
    return 0o755 if folder or was & stat.S_IXUSR else 0o644


def fix_tar(path):
    with tarfile.open(path, "r:gz") as archive:
        members = sorted(archive.getmembers(), key=lambda member: member.name)
        contents = {member.name: archive.extractfile(member).read()
                    for member in members if member.isfile()}
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for member in members:
            member.uid = member.gid = 0
            member.uname = member.gname = ""
            member.mode = mode(member.isdir(), member.mode)
            member.pax_headers = {}  # made anew, where a long name needs one
            content = contents.get(member.name)
            archive.addfile(member, io.BytesIO(content) if content is not None
                            else None)
    with open(path, "wb") as file, \
            gzip.GzipFile(filename="", mode="wb", fileobj=file, mtime=0) as packed:
        packed.write(tar.getvalue())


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
