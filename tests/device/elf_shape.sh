#!/usr/bin/env bash
# Checks the shape of the built binaries, as a device's loader sees them:
# the ELF machine, the libraries the program needs, the version its Jansson
# imports are bound to, and what each platform library exports.
#
# usage: elf_shape.sh ARCH JANSSON_VERSION PROGRAM CGIPARSER ZVLOG VINDLE
#   ARCH             Debian's name for the architecture: amd64 or arm64
#   JANSSON_VERSION  the symbol version every json_* import must carry
#
# readelf reads an ELF file of any architecture, so one script serves the
# native and the cross build.
set -euo pipefail

arch=$1
jansson_version=$2
program=$3
libraries=("$4" "$5" "$6")

case $arch in
amd64) machine='Advanced Micro Devices X86-64' ;;
arm64) machine=AArch64 ;;
*) echo "elf_shape.sh: unknown architecture '$arch'" >&2; exit 2 ;;
esac

source "$(dirname "$0")/expect.sh"

elf_machine() { readelf -h "$1" | sed -n 's/^ *Machine: *//p'; }
dynamic_entry() { readelf -d "$1" | sed -n "s/.*($2) .*\[\(.*\)\]\$/\1/p" | sort; }
# The dynamic symbol table as "NDX NAME[@VERSION]" lines; readelf's
# trailing " (n)" after a versioned name is dropped.
dynamic_symbols() {
	readelf --dyn-syms -W "$1" | sed -E 's/ \([0-9]+\)$//' |
		awk '$1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") { print $(NF - 1), $NF }'
}
exports() { dynamic_symbols "$1" | awk '$1 != "UND" { print $2 }' | sort; }
jansson_imports() { dynamic_symbols "$1" | awk '$1 == "UND" && $2 ~ /^json_/ { print $2 }' | sort -u; }

# A sanitizer build links its runtime in: the shape is that of a shipping
# build only.  77 tells CTest the test was skipped.  The table is read whole
# first: grep -q stops at its first match, and under pipefail the reader it
# leaves behind would fail the pipe.
if grep -qE 'lib(a|ub|t|l|hwa)san\.so|__(a|ub|t|hwa)san_' <<< "$(readelf -d --dyn-syms -W "$program")"; then
	echo "$program is built with a sanitizer: its shape is not checked"
	exit 77
fi

for file in "$program" "${libraries[@]}"; do
	expect "ELF machine" "$file" "$(elf_machine "$file")" "$machine"
done

needed=(libc.so.6 libcgiparser.so.1 libglib-2.0.so.0 libjansson.so.4 libvindle.so.1 libzvlog.so.1)
# AArch64's stack protector reads its canary, __stack_chk_guard, from the
# loader, which is where glibc defines it there.
[ "$arch" = arm64 ] && needed+=(ld-linux-aarch64.so.1)
expect "NEEDED entries" "$program" "$(dynamic_entry "$program" NEEDED)" \
	"$(printf '%s\n' "${needed[@]}" | sort)"
expect "exported symbols" "$program" "$(exports "$program")" ""

imports=$(jansson_imports "$program")
if [ -z "$imports" ]; then
	echo "no Jansson imports found in $program"
	failed=1
fi
expect "Jansson imports" "$program" "$imports" \
	"$(sed "s/@.*//; s/\$/@$jansson_version/" <<< "$imports")"

want_exports=("CGI_cleanup CGI_get_query CGI_save_env" zv_log_syslog vindle_get_metadata)
want_sonames=(libcgiparser.so.1 libzvlog.so.1 libvindle.so.1)
for i in 0 1 2; do
	library=${libraries[$i]}
	expect "SONAME" "$library" "$(dynamic_entry "$library" SONAME)" "${want_sonames[$i]}"
	expect "exported symbols" "$library" "$(exports "$library")" \
		"$(tr ' ' '\n' <<< "${want_exports[$i]}")"
done

[ $failed = 0 ] && echo "$arch: program and platform libraries have the expected shape"
exit $failed
