#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# elf_dyn against readelf: for each file, the class and byte order, the
# interpreter, SONAME, NEEDED (in order), DT_RPATH and DT_RUNPATH, and the
# defined dynamic symbols with their type, binding and version (@@ the
# default, @ a hidden one) must be what readelf reads.  The files are the
# stand-ins, the program and a C library, which carries symbols of both
# kinds of version.
#
# usage: elf_dyn_test.sh ELF_DYN FILE... [-- EMULATOR...]
set -uo pipefail
elf_dyn=$1
shift
files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
	files+=("$1")
	shift
done
[ $# -gt 0 ] && shift
emulator=("$@")

# readelf's account in elf_dyn's form.
expected() {
	local file=$1
	readelf -h "$file" | sed -n 's/^ *Class: *\(.*\)$/class \1/p'
	readelf -h "$file" | sed -n 's/^ *Data: .*\(little\|big\) endian$/data \1-endian/p'
	readelf -lW "$file" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/interpreter \1/p'
	readelf -dW "$file" | sed -n 's/.*(SONAME) .*\[\(.*\)\]$/soname \1/p'
	readelf -dW "$file" | sed -n 's/.*(NEEDED) .*\[\(.*\)\]$/needed \1/p'
	readelf -dW "$file" | sed -n 's/.*(RPATH) .*\[\(.*\)\]$/rpath \1/p'
	readelf -dW "$file" | sed -n 's/.*(RUNPATH) .*\[\(.*\)\]$/runpath \1/p'
	# Num: Value Size Type Bind Vis Ndx Name, a defined one's Ndx a number
	# or ABS; a version's own symbol is shown without its version.
	readelf --dyn-syms -W "$file" | sed -E 's/ \([0-9]+\)$//' |
		awk '$1 ~ /^[0-9]+:$/ && $1 != "0:" && $7 != "UND" { print "symbol", $4, $5, $8 }'
}
# elf_dyn's, a version's own symbol shown as readelf shows it.
actual() {
	"${emulator[@]}" "$elf_dyn" "$1" | grep -v -e '^machine ' -e '^type ' |
		sed -E 's/^(symbol [A-Z]+ [A-Z]+ )([^@]+)@@\2$/\1\2/'
}

failed=0
for file in "${files[@]}"; do
	if diff -u <(expected "$file") <(actual "$file") > "${TMPDIR:-/tmp}/elf_dyn_test.$$"; then
		echo "$file: $(actual "$file" | grep -c '^symbol') symbols, as readelf reads them"
	else
		echo "$file: elf_dyn differs from readelf (- readelf, + elf_dyn):"
		sed -n '3,40p' "${TMPDIR:-/tmp}/elf_dyn_test.$$"
		failed=1
	fi
	rm -f "${TMPDIR:-/tmp}/elf_dyn_test.$$"
done
# Not an ELF file: status 1, nothing on standard output.
if out=$("${emulator[@]}" "$elf_dyn" "$0" 2> /dev/null) || [ $? -ne 1 ] || [ -n "$out" ]; then
	echo "$0: elf_dyn did not refuse a file that is no ELF file with status 1"
	failed=1
fi
exit $failed
