#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the bench's floors are built as the program they are set
# against: configures the bench's tree (bench/CMakeLists.txt) against a
# product tree already built, in a scratch folder, builds it, and compares
# each floor with the program: the libraries named, in order (the empty
# libraries in the platform libraries' place), the dynamic flags (immediate
# binding, PIE), RELRO, the loader, and the optimisation and hardening flags
# it is compiled with.
#
# usage: floor_link.sh CMAKE ELF_DYN PRODUCT_BUILD PROGRAM SCRATCH
#   ELF_DYN  the tree's ELF reader for the build machine (tests/support/elf_dyn.c)
set -euo pipefail

cmake=$1
elf_dyn=$2
product=$3
program=$4
scratch=$5
bench=$(cd "$(dirname "$0")" && pwd)

if grep -qE '^needed lib(a|ub|t|l|hwa)san\.so' <<< "$("$elf_dyn" "$program")"; then
	echo "$program is built with a sanitizer: its link is not the shipped one"
	exit 77
fi

# --fresh: the values are the product tree's as they are now.
if ! out=$("$cmake" --fresh -S "$bench" -B "$scratch" -DVINDLE_PRODUCT_BUILD="$product" 2>&1) ||
	! out=$("$cmake" --build "$scratch" -j4 --target bench_floor bench_platform_floor 2>&1); then
	printf 'the bench tree did not build against %s:\n%s\n' "$product" "$out"
	exit 1
fi

# shape ELF: what of its link the comparison covers, one item a line.
shape() {
	"$elf_dyn" "$1" | sed -n 's/^needed /needs /p; /^flags /p; /^flags_1 /p;
		s/^segment \(GNU_RELRO\) .*/\1/p; s/^interpreter /interpreter: /p'
}

# compiled LANG FLAGS_MAKE: the optimisation, debug, position and hardening
# flags of one target's compile, one a line, sorted.
compiled() {
	sed -n "s/^$1_\(FLAGS\|DEFINES\) = //p" "$2" | tr ' ' '\n' |
		grep -E '^(-O|-g|-f(no-)?stack-protector|-D_FORTIFY_SOURCE|-U_FORTIFY_SOURCE|-f(PIE|PIC|pie|pic)$)' |
		sort -u || true
}

failed=0
# expect WHAT GOT WANT: a difference shows both and fails.
expect() {
	[ "$2" = "$3" ] && return 0
	printf '%s differs from the program'"'"'s:\n    wanted: %s\n    found:  %s\n' "$1" \
		"$(paste -sd ' ' <<< "$3")" "$(paste -sd ' ' <<< "$2")"
	failed=1
}

want=$(shape "$program")
expect "the link of platform-floor" "$(shape "$scratch/platform-floor")" "$want"
expect "the link of floor" "$(shape "$scratch/floor")" \
	"$(sed 's/libcgiparser\.so/libempty1.so/; s/libzvlog\.so/libempty2.so/; s/libvindle\.so/libempty3.so/' <<< "$want")"
want=$(compiled CXX "$product/src/CMakeFiles/vindle2.cgi.dir/flags.make")
for target in bench_platform_floor bench_floor; do
	expect "the compile of $target" \
		"$(compiled C "$scratch/CMakeFiles/$target.dir/flags.make")" "$want"
done

[ "$failed" = 0 ] && echo "the bench's floors are built as $program"
exit "$failed"
