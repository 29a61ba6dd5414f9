#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every case folder on two AArch64 builds of the program, one on musl and one
# on glibc, both under the emulator: each run must pass its own folder
# (tests/e2e/run_case.sh), and the two runs must give the same standard
# output, standard error and exit status, byte for byte.
#
# usage: compare_cases.sh CASES_DIR SYSROOT MUSL_PROGRAM GLIBC_PROGRAM
#   SYSROOT  the musl sysroot the musl program runs against (its loader and
#            libraries); the glibc program runs against the machine's root,
#            as the aarch64 tree's tests do
set -euo pipefail
cases=$1
sysroot=$2
musl_program=$3
glibc_program=$4
here=$(cd "$(dirname "$0")" && pwd)
run_case=$here/../e2e/run_case.sh
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
source "$here/../e2e/case.sh"

# one_case NAME: runs the case on both builds; its verdict, and what went
# wrong, in $work/NAME/verdict.
one_case() {
	local name=$1 out=$work/$1 file failed=0
	mkdir -p "$out/musl" "$out/glibc"
	if ! CASE_KEEP=$out/musl bash "$run_case" "$cases/$name" \
		qemu-aarch64 -L "$sysroot" "$musl_program" > "$out/musl.log" 2>&1; then
		{ echo "musl build fails the case:"; sed 's/^/    /' "$out/musl.log"; } >> "$out/why"
		failed=1
	fi
	if ! CASE_KEEP=$out/glibc bash "$run_case" "$cases/$name" \
		qemu-aarch64 -L / "$glibc_program" > "$out/glibc.log" 2>&1; then
		{ echo "glibc build fails the case:"; sed 's/^/    /' "$out/glibc.log"; } >> "$out/why"
		failed=1
	fi
	for file in stdout stderr status; do
		cmp -s "$out/musl/$file" "$out/glibc/$file" && continue
		{
			echo "$file differs (- glibc, + musl):"
			diff "$out/glibc/$file" "$out/musl/$file" | cat -A | head -20 | sed 's/^/    /'
		} >> "$out/why"
		failed=1
	done
	echo $failed > "$out/verdict"
}
export -f one_case
export cases sysroot musl_program glibc_program run_case work

mapfile -t names < <(case_list "$cases" musl)
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
# shellcheck disable=SC2016 # expanded by the shell xargs starts
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'one_case "$1"' _ {}

passed=0 failed=0
for name in "${names[@]}"; do
	if [ "$(cat "$work/$name/verdict" 2> /dev/null)" = 0 ]; then
		passed=$((passed + 1))
	else
		echo "--- $name"
		cat "$work/$name/why" 2> /dev/null || echo "no verdict"
		failed=$((failed + 1))
	fi
done
echo "musl against glibc, every case folder:"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
