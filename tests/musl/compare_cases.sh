#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every case folder on two builds of the program, one on musl and one on
# glibc: each run must pass its own folder (case_runner, described in
# tests/e2e/README.md), and the two runs must give the same standard output,
# standard error and exit status, byte for byte.
#
# usage: compare_cases.sh RUNNER CASES_DIR MUSL_COMMAND... -- GLIBC_COMMAND...
#   RUNNER the case runner, a program of this machine's
#   each COMMAND the program, after its emulator when it has one (for the
#   AArch64 builds: qemu-aarch64 -L SYSROOT, the musl sysroot's loader and
#   libraries, and qemu-aarch64 -L /, the machine's arm64 glibc)
# The last line is "N passed, N failed".
set -euo pipefail
usage() {
	echo "usage: compare_cases.sh RUNNER CASES_DIR MUSL_COMMAND... -- GLIBC_COMMAND..." >&2
	exit 2
}
[ $# -ge 2 ] || usage
runner=$1 cases=$2
shift 2
musl=() glibc=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do musl+=("$1"); shift; done
if [ $# -lt 2 ] || [ ${#musl[@]} -eq 0 ]; then usage; fi
shift
glibc=("$@")
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# run_build NAME BUILD COMMAND...: the case on one build, its runs kept in
# $work/NAME/BUILD; what went wrong goes to $work/NAME/why.
run_build() {
	local name=$1 build=$2 out=$work/$1
	shift 2
	mkdir -p "$out/$build"
	"$runner" --verbose --keep "$out/$build" "$cases/$name" -- "$@" \
		> "$out/$build.log" 2>&1 && return 0
	{ echo "the $build build fails the case:"; sed 's/^/    /' "$out/$build.log"; } >> "$out/why"
	return 1
}

# one_case NAME: both builds, then the two runs side by side; the verdict
# (0 for a pass) in $work/NAME/verdict.
one_case() {
	local name=$1 out=$work/$1 file failed=0
	run_build "$name" musl "${musl[@]}" || failed=1
	run_build "$name" glibc "${glibc[@]}" || failed=1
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

mapfile -t names < <("$runner" --list "$cases" musl)
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
running=0
for name in "${names[@]}"; do
	one_case "$name" &
	running=$((running + 1))
	if [ $running -ge "$jobs" ]; then
		wait -n
		running=$((running - 1))
	fi
done
wait

passed=0 failed=0
for name in "${names[@]}"; do
	if [ "$(cat "$work/$name/verdict" 2> /dev/null)" = 0 ]; then
		passed=$((passed + 1))
	else
		echo "--- $name"
		cat "$work/$name/why" 2> /dev/null || echo "    no verdict"
		failed=$((failed + 1))
	fi
done
echo "musl against glibc, every case folder under $cases:"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
