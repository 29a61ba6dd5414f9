#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compiles every program source (src/**/*.cpp, platform/*/*.c) against the
headers of another C library, with the flags the AArch64 musl tree compiles
it with, its C library's headers swapped for the other's: -fsyntax-only, so
that neither its libraries nor its start files are needed.

usage: uclibc_syntax.py COMPILE_COMMANDS SOURCE_DIR SYSROOT OVERLAY LIBC_INCLUDE...

COMPILE_COMMANDS is the musl tree's compile_commands.json, SYSROOT the musl
sysroot (whose GLib and Jansson headers the sources also include), OVERLAY
the libstdc++ headers rewritten for the other C library (searched before the
cross compiler's), each LIBC_INCLUDE a folder of the other C library's
headers, in search order (its own, then the kernel's).  A source the tree does not compile fails: it has
no flags to be checked with.
"""
import json
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

TARGET = "aarch64-linux-gnu"
# Flags of the musl build that name its C library, its C++ headers or its
# output: dropped, with the value that follows when they take one.
DROP_WITH_VALUE = {"-o", "-MT", "-MF", "-MQ"}
DROP = {"-c", "-MD", "-MMD", "-nostdinc++"}
DROP_PREFIXES = ("--target=", "--sysroot=", "--gcc-toolchain=")


def own_flags(command, sysroot):
    """The flags of one compile that belong to the program, not to musl."""
    words = shlex.split(command)
    flags, i = [], 1
    while i < len(words):
        word = words[i]
        if word in DROP_WITH_VALUE:
            i += 2
            continue
        if word == "-isystem":
            folder = words[i + 1]
            # GLib's folders in the sysroot stay; the C++ headers are added anew.
            if folder.startswith(sysroot) and "glib-2.0" in folder:
                flags += [word, folder]
            i += 2
            continue
        if word not in DROP and not word.startswith(DROP_PREFIXES):
            flags.append(word)
        i += 1
    return words[0], flags[:-1]  # the last word is the source file


def main(argv):
    if len(argv) < 6:
        sys.stderr.write(__doc__)
        return 2
    commands = json.loads(Path(argv[1]).read_text())
    source_dir, sysroot = Path(argv[2]).resolve(), str(Path(argv[3]).resolve())
    overlay, libc_includes = argv[4], argv[5:]
    by_file = {str(Path(entry["file"]).resolve()): entry["command"] for entry in commands}
    sources = sorted(source_dir.glob("src/**/*.cpp")) + sorted(source_dir.glob("platform/*/*.c"))

    resource = subprocess.run(
        ["clang-14", "-print-resource-dir"], capture_output=True, text=True, check=True
    ).stdout.strip()
    libstdcxx = sorted(Path("/usr/aarch64-linux-gnu/include/c++").iterdir())[-1]
    # Jansson's header lies in the sysroot's usr/include beside musl's: a
    # folder of its own here.
    deps = Path(tempfile.mkdtemp(prefix="uclibc-deps-"))
    for header in Path(sysroot, "usr/include").glob("jansson*.h"):
        (deps / header.name).symlink_to(header)

    def check(source):
        command = by_file.get(str(source))
        if command is None:
            return source, 1, "not compiled by the musl tree: no flags to check it with\n"
        compiler, flags = own_flags(command, sysroot)
        includes = []
        if source.suffix == ".cpp":
            includes += [overlay, libstdcxx, libstdcxx / TARGET]
        includes += [Path(resource, "include"), *libc_includes, deps]
        args = [compiler, f"--target={TARGET}", "-nostdinc", *flags]
        for folder in includes:
            args += ["-isystem", str(folder)]
        run = subprocess.run(
            args + ["-fsyntax-only", str(source)], capture_output=True, text=True
        )
        return source, run.returncode, run.stdout + run.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=4) as pool:
        for source, status, output in pool.map(check, sources):
            name = source.relative_to(source_dir)
            if status != 0:
                failed += 1
                print(f"--- {name}\n{output}", end="")
    for link in deps.iterdir():
        link.unlink()
    deps.rmdir()
    print(f"against {' '.join(libc_includes)}:")
    print(f"{len(sources) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
