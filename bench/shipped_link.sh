#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the link choices of the shipped build, which docs/performance.md
# measures and the bench's variants undo one at a time: the libraries named
# in the order the loader should search them, none the program does not use,
# a position-independent executable, the program's own C++ code hidden.  A
# tree built with one of the shipped choices of cmake/shipped.cmake set
# otherwise (a file of bench/variants/) fails here, wherever the choice
# shows in the ELF.
#
# usage: shipped_link.sh ELF_DYN PROGRAM
#   ELF_DYN  the tree's ELF reader for the build machine (tests/support/elf_dyn.c)
set -euo pipefail

elf_dyn=$1
program=$2

# What the loader sees of the program, read whole first: grep -q stops at
# its first match, and under pipefail the reader it leaves behind would fail
# the pipe.
facts=$("$elf_dyn" "$program")
if grep -qE '^needed lib(a|ub|t|l|hwa)san\.so' <<< "$facts"; then
	echo "$program is built with a sanitizer: its link is not the shipped one"
	exit 77
fi

failed=0
# expect WHAT GOT WANT: GOT and WANT are lists, one item a line, in order;
# a difference shows both and fails.
expect() {
	[ "$2" = "$3" ] && return 0
	printf '%s of %s differs:\n    wanted: %s\n    found:  %s\n' "$1" "$program" \
		"$(paste -sd ' ' <<< "$3")" "$(paste -sd ' ' <<< "$2")"
	failed=1
}

# libc first, then GLib and Jansson, then the platform libraries; nothing
# else (--as-needed keeps out libstdc++, libm and libgcc_s).  On AArch64 the
# stack protector's guard is glibc's dynamic loader's, which the program
# then names last: it is in every process and at the end of the search
# already.  musl's libc.so is its loader as well: a program that musl's
# loader starts names it, and no loader besides.
# The platform libraries come in the order the interface list first names
# them, which is the order the program is linked with them.
libc=libc.so.6
if grep -q '^interpreter /lib/ld-musl-' <<< "$facts"; then libc=libc.so; fi
platform=$(awk '!/^#/ && NF && !seen[$1]++ { print $1 }' \
	"$(dirname "$0")/../platform/interface.txt")
expect "libraries named, in order" \
	"$(sed -n 's/^needed //p' <<< "$facts" | sed '$ { /^ld-linux/d }')" \
	"$(printf '%s\n' "$libc" libglib-2.0.so.0 libjansson.so.4 "$platform")"
expect "position-independent" \
	"$(grep -c '^flags_1 .*\bPIE\b' <<< "$facts" || true)" 1
# Hidden, the program's functions end up local or hidden in its symbol table;
# with default visibility they would be global and default.
expect "C++ symbols of default visibility" \
	"$(awk '$1 == "symtab" && $4 == "DEFAULT" && $5 ~ /^_Z/ { print $5 }' <<< "$facts")" ""

[ "$failed" = 0 ] && echo "$program is linked as it ships"
exit "$failed"
