#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the shape of the built binaries, as a device's loader sees them:
# the ELF machine, the hardening they are built with, a search path without
# an empty entry, the loader and the libraries the program needs, the
# version its Jansson imports are bound to, and what each platform library
# exports.
#
# usage: elf_shape.sh ELF_DYN ARCH JANSSON_VERSION BIND_NOW LIBC PROGRAM CGIPARSER ZVLOG VINDLE
#   ELF_DYN          the tree's ELF reader for the build machine
#                    (tests/support/elf_dyn.c), which reads an ELF file of
#                    any architecture, so one script serves the native and
#                    the cross build
#   ARCH             Debian's name for the architecture: amd64 or arm64
#   JANSSON_VERSION  the symbol version every json_* import must carry;
#                    empty for a Jansson without versions (Jansson versions
#                    its symbols on glibc alone)
#   BIND_NOW         ON when the build binds every symbol at start-up
#                    (VINDLE_BIND_NOW), OFF for lazy binding
#   LIBC             the C library the build links against (glibc's
#                    libc.so.6 or musl's libc.so): which one it is says the
#                    loader and the name the program must ask for, and
#                    glibc's __*_chk functions name the calls
#                    _FORTIFY_SOURCE can check
set -euo pipefail

elf_dyn=$1
arch=$2
jansson_version=$3
bind_now=$4
libc=$5
program=$6
libraries=("$7" "$8" "$9")

case $arch in
amd64) machine='62 x86-64' cpu=x86_64 ;;
arm64) machine='183 AArch64' cpu=aarch64 ;;
*) echo "elf_shape.sh: unknown architecture '$arch'" >&2; exit 2 ;;
esac
# Which C library LIBC is, asked of the file: each names itself in its text.
# glibc's loader is a file of its own; on AArch64 it holds the stack
# protector's canary (__stack_chk_guard), which every process has loaded
# already, so the loader is then a NEEDED entry of its own.  musl's libc.so
# is its loader too and holds the canary itself; musl has no checked
# variants of its calls (__*_chk): _FORTIFY_SOURCE changes nothing there;
# its start files (crti.o) make _init and _fini global, which every file
# linked with them then exports.
start_exports=''
if LC_ALL=C grep -aq 'GNU C Library' "$libc"; then
	libc_kind=glibc libc_name=libc.so.6 loader=''
	case $arch in
	amd64) interpreter=/lib64/ld-linux-x86-64.so.2 ;;
	arm64) interpreter=/lib/ld-linux-aarch64.so.1 loader=ld-linux-aarch64.so.1 ;;
	esac
elif LC_ALL=C grep -aq 'musl libc' "$libc"; then
	libc_kind=musl libc_name=libc.so loader='' interpreter=/lib/ld-musl-$cpu.so.1 start_exports='_fini|_init'
else
	echo "elf_shape.sh: $libc is neither glibc nor musl" >&2
	exit 2
fi

source "$(dirname "$0")/expect.sh"

# elf FILE: what the loader sees of FILE, one fact a line.
elf() { "$elf_dyn" "$1"; }
elf_machine() { elf "$1" | sed -n 's/^machine //p'; }
elf_interpreter() { elf "$1" | sed -n 's/^interpreter //p'; }
# dynamic_entry FILE KEY: the values of KEY (needed, soname...), sorted.
dynamic_entry() { elf "$1" | sed -n "s/^$2 //p" | sort; }
# The one list of the platform interface (SONAME FUNCTION SINCE a line):
# its SONAMEs, in its order, and the functions of one of them.
interface=$(dirname "$0")/../../platform/interface.txt
interface_sonames() { sed 's/#.*//' "$interface" | awk 'NF && !seen[$1]++ { print $1 }'; }
want_exports() { sed 's/#.*//' "$interface" | awk -v s="$1" '$1 == s { print $2 }' | sort; }
# The global and weak dynamic symbols as "UND NAME[@VERSION]" lines for a
# reference, "DEF NAME[@@VERSION|@VERSION]" for a definition.
dynamic_symbols() {
	elf "$1" | awk '($1 == "symbol" || $1 == "undefined") && ($3 == "GLOBAL" || $3 == "WEAK") {
		print ($1 == "undefined" ? "UND" : "DEF"), $4
	}'
}
exports() {
	dynamic_symbols "$1" | awk -v start="^($start_exports)\$" '$1 != "UND" && $2 !~ start { print $2 }' |
		sort
}
imports() { dynamic_symbols "$1" | awk '$1 == "UND" { sub(/@.*/, "", $2); print $2 }' | sort -u; }
jansson_imports() { dynamic_symbols "$1" | awk '$1 == "UND" && $2 ~ /^json_/ { print $2 }' | sort -u; }

# The hardening of one file, one property a line:
#   relro             a GNU_RELRO segment: the loader makes the GOT and the
#                     other relocated data read-only once it has bound them
#   bind-now          DT_FLAGS BIND_NOW and DT_FLAGS_1 NOW: every symbol is
#                     bound at start-up, so all of the GOT is in RELRO
#   pie               an ELF of type DYN marked PIE: the program is loaded at
#                     a random address, not only its libraries
#   shared-object     an ELF of type DYN that is not a program
#   stack-protector   calls __stack_chk_fail, which only
#                     -fstack-protector-strong puts in
hardening() {
	local facts flags1
	facts=$(elf "$1")
	flags1=$(sed -n 's/^flags_1 //p' <<< "$facts")
	{
		if grep -q '^segment GNU_RELRO ' <<< "$facts"; then echo relro; fi
		if grep -qE '^flags .*\bBIND_NOW\b' <<< "$facts" && grep -qw NOW <<< "$flags1"; then
			echo bind-now
		fi
		if grep -qx 'type DYN' <<< "$facts"; then
			if grep -qw PIE <<< "$flags1"; then echo pie; else echo shared-object; fi
		fi
		if grep -qx __stack_chk_fail <<< "$(imports "$1")"; then echo stack-protector; fi
	} | sort
}
wanted_hardening() {
	{
		printf '%s\n' relro stack-protector "$1"
		if [ "$bind_now" = ON ]; then echo bind-now; fi
	} | sort
}

# Each search path (RUNPATH or RPATH) of a file that has an empty entry,
# in brackets: an empty entry, as a trailing ':' makes, has the loader look
# for every library in the current folder first, at every run.
empty_search_entries() {
	local path
	while IFS= read -r path; do
		if [[ ":$path:" == *::* ]]; then echo "[$path]"; fi
	done < <(elf "$1" | sed -n 's/^r\(un\)\{0,1\}path //p')
}

# The calls of a file that libc has a checked variant of and that are not
# the checked one.  memcpy, memmove, memset and their kin are left out: the
# compiler copies inline or proves them safe so often that a plain call
# tells nothing (the same list lintian leaves out).
checkable=$(elf "$libc" | awk '$1 == "symbol" || $1 == "undefined" { print $NF }' |
	sed -n 's/^__\(.*\)_chk\(@.*\)\{0,1\}$/\1/p' |
	{ grep -vxE '(w?mem(cpy|move|set))|explicit_bzero' || true; } | sort -u)
unchecked_calls() { imports "$1" | comm -12 - <(echo "$checkable"); }
checked_calls() { imports "$1" | grep -E '^__.*_chk$' || true; }
# What _FORTIFY_SOURCE=2 may leave unchecked in each file, and why; every
# other call of the kind means a file built without it.  libcgiparser and
# libvindle read into buffers whose length is known only at run time, the
# program's discarded body into a buffer it never reads past, which the
# compiler proves; the program, libcgiparser and libzvlog poll one
# descriptor from an array the compiler sees whole.
wanted_unchecked() {
	case ${1##*/} in
	libcgiparser.so*) printf '%s\n' poll read ;;
	libvindle.so*) echo read ;;
	libzvlog.so*) echo poll ;;
	vindle2.cgi) printf '%s\n' poll read ;;
	esac
}

# A sanitizer build links its runtime in and goes without _FORTIFY_SOURCE:
# only its hardening is that of a shipping build.  The table is read whole
# first: grep -q stops at its first match, and under pipefail the reader it
# leaves behind would fail the pipe.
sanitized=0
if grep -qE '^(needed lib(a|ub|t|l|hwa)san\.so|(symbol|undefined) .* __(a|ub|t|hwa)san_)' <<< "$(elf "$program")"; then
	sanitized=1
fi

for file in "$program" "${libraries[@]}"; do
	expect "ELF machine" "$file" "$(elf_machine "$file")" "$machine"
done
expect "hardening" "$program" "$(hardening "$program")" "$(wanted_hardening pie)"
for library in "${libraries[@]}"; do
	expect "hardening" "$library" "$(hardening "$library")" "$(wanted_hardening shared-object)"
done
for file in "$program" "${libraries[@]}"; do
	expect "empty entries of the search path" "$file" "$(empty_search_entries "$file")" ""
done

if [ $sanitized = 1 ]; then
	[ $failed = 0 ] && echo "$arch: sanitizer build hardened as shipped;" \
		"its libraries, exports and checked calls are not those of a shipping build"
	exit $failed
fi

if [ $libc_kind = musl ]; then
	if [ -n "$checkable" ]; then
		echo "$libc, a musl libc, has checked functions: $(xargs <<< "$checkable")"
		failed=1
	fi
else
	if [ -z "$checkable" ]; then
		echo "no checked functions found in $libc"
		failed=1
	fi
	for file in "$program" "${libraries[@]}"; do
		expect "calls left unchecked by _FORTIFY_SOURCE" "$file" "$(unchecked_calls "$file")" \
			"$(wanted_unchecked "$file")"
	done
fi

expect "interpreter" "$program" "$(elf_interpreter "$program")" "$interpreter"
expect "NEEDED entries" "$program" "$(dynamic_entry "$program" needed)" \
	"$({ printf '%s\n' "$libc_name" libglib-2.0.so.0 libjansson.so.4 $loader; interface_sonames; } |
		sort)"
expect "exported symbols" "$program" "$(exports "$program")" ""

jansson=$(jansson_imports "$program")
if [ -z "$jansson" ]; then
	echo "no Jansson imports found in $program"
	failed=1
fi
expect "Jansson imports" "$program" "$jansson" \
	"$(sed "s/@.*//; s/\$/${jansson_version:+@$jansson_version}/" <<< "$jansson")"

# What each library exports: a function on the list that the library lacks
# fails, and so does one the library exports that it leaves out.  Each
# library's SONAME is the list's for its name (libzvlog: libzvlog.so.N).
for library in "${libraries[@]}"; do
	name=${library##*/}
	soname=$(interface_sonames | grep -F -m 1 "${name%%.so*}.so." || true)
	expect "SONAME" "$library" "$(dynamic_entry "$library" soname)" "$soname"
	expect "exported symbols" "$library" "$(exports "$library")" "$(want_exports "$soname")"
done

[ $failed = 0 ] || exit 1
echo "$arch ($libc_kind): program and platform libraries have the expected shape; checked calls:"
for file in "$program" "${libraries[@]}"; do
	calls=$(checked_calls "$file" | xargs)
	echo "    ${file##*/}: ${calls:-none}"
done
