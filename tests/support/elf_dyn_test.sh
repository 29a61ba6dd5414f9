#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# elf_dyn against readelf: for each file, the class and byte order, the
# interpreter, SONAME, NEEDED (in order), DT_RPATH and DT_RUNPATH, the
# defined dynamic symbols with their type, binding and version (@@ the
# default, @ a hidden one), DT_FLAGS and DT_FLAGS_1, the program headers'
# types, permissions and alignment, the undefined dynamic symbols with the
# versions they need, the versions defined and needed, and the full symbol
# table's defined symbols that are not local must be what readelf reads.
# The files are the stand-ins, the program and a C library, which carries
# symbols of both kinds of version and defines versions.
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
	readelf -dW "$file" | sed -n 's/.*(FLAGS) *\(.*[^ ]\) *$/flags \1/p'
	readelf -dW "$file" | sed -n 's/.*(FLAGS_1) *Flags: *\(.*[^ ]\) *$/flags_1 \1/p'
	# Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align, Flg of one to
	# three fields ("R E") or none.
	readelf -lW "$file" | awk '$1 ~ /^[A-Z_]+$/ && $2 ~ /^0x/ && NF >= 7 {
		flags = ""
		for (i = 7; i < NF; i++) flags = flags $i
		print "segment", $1, (flags == "" ? "-" : flags), $NF
	}'
	readelf --dyn-syms -W "$file" | sed -E 's/ \([0-9]+\)$//' |
		awk '$1 ~ /^[0-9]+:$/ && $1 != "0:" && $7 == "UND" { print "undefined", $4, $5, $8 }'
	readelf -VW "$file" | awk '
		/^Version definition section/ { part = "def" }
		/^Version needs section/ { part = "need" }
		/^Version symbols section/ { part = "" }
		part == "def" && / Rev: / && $0 !~ /Flags: BASE/ { sub(/.*Name: /, ""); print "verdef", $0 }
		part == "need" && / File: / { file = $0; sub(/.*File: /, "", file); sub(/ .*/, "", file) }
		part == "need" && /^  0x[0-9a-f]*:   Name: / { print "verneed", file, $3 }'
	readelf -sW "$file" | awk '
		/^Symbol table / { table = $3 }
		table == "'"'"'.symtab'"'"'" && $1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" {
			print "symtab", $4, $5, $6, $8
		}'
}
# elf_dyn's, a version's own symbol shown as readelf shows it.
actual() {
	"${emulator[@]}" "$elf_dyn" "$1" | grep -v -e '^machine ' -e '^type ' |
		sed -E 's/^(symbol [A-Z]+ [A-Z]+ )([^@]+)@@\2$/\1\2/'
}

failed=0
for file in "${files[@]}"; do
	if diff -u <(expected "$file") <(actual "$file") > "${TMPDIR:-/tmp}/elf_dyn_test.$$"; then
		echo "$file: $(actual "$file" | wc -l) facts, as readelf reads them"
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
