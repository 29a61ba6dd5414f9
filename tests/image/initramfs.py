#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a folder as the kernel's initramfs: an uncompressed cpio archive
in the "newc" format, every file owned by root, with the time 0, in name
order, so that the same folder gives the same bytes.  Regular files,
folders and symbolic links are taken as they are; nothing else is.

usage: initramfs.py FOLDER ARCHIVE
"""
import os
import stat
import sys


def header(ino, mode, size, nlink, name_size):
    fields = [ino, mode, 0, 0, nlink, 0, size, 0, 0, 0, 0, name_size, 0]
    return b"070701" + b"".join(b"%08X" % field for field in fields)


def pad(length):
    return b"\0" * (-length % 4)


def entry(out, ino, name, mode, data, nlink=1):
    encoded = name.encode() + b"\0"
    head = header(ino, mode, len(data), nlink, len(encoded)) + encoded
    out.write(head + pad(len(head)) + data + pad(len(data)))


def walk(folder):
    for top, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(top, name)
            yield os.path.relpath(path, folder), path


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder, archive = argv[1], argv[2]
    with open(archive, "wb") as out:
        ino = 1
        for name, path in sorted(walk(folder)):
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                data = os.readlink(path).encode()
                mode = stat.S_IFLNK | 0o777
            elif stat.S_ISDIR(info.st_mode):
                data, mode = b"", stat.S_IFDIR | (info.st_mode & 0o7777)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as file:
                    data = file.read()
                mode = stat.S_IFREG | (info.st_mode & 0o7777)
            else:
                print(f"initramfs.py: {path} is no file, folder or link", file=sys.stderr)
                return 1
            entry(out, ino, name, mode, data, 2 if stat.S_ISDIR(mode) else 1)
            ino += 1
        entry(out, 0, "TRAILER!!!", 0, b"")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
