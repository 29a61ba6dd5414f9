# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Bounded fuzzing with libFuzzer, under ASan, LSan and UBSan: one target over
# the whole request, one over the metadata text, each for FUZZ_SECONDS (60).
# A crash, a leak, a sanitizer report or a broken answer fails the suite and
# leaves the input in build/fuzz/run/findings/.
set -euo pipefail
seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz
cmake --build --preset fuzz

work=build/fuzz/run
rm -rf "$work"
mkdir -p "$work/findings"
bash tests/fuzz/make_seeds.sh "$work/seeds" build/fuzz/tests/e2e/case_runner
# A smaller quarantine keeps the targets' memory and speed in bounds; a use
# after free within the last runs is still caught.
export ASAN_OPTIONS=quarantine_size_mb=64:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1

run_target() {
	local target=$1 max_len=$2 dict=$3
	local log=$work/$target.log
	mkdir -p "$work/corpus/$target"
	echo "--- $target for ${seconds} s"
	if ! build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -max_len="$max_len" \
		-timeout=10 -print_final_stats=1 ${dict:+-dict="$dict"} \
		-artifact_prefix="$work/findings/$target-" \
		"$work/corpus/$target" "$work/seeds/${target#fuzz_}" > "$log" 2>&1; then
		grep -v '^#[0-9]' "$log" | tail -n 150
		echo "$target: a finding, saved in $work/findings/ (tests/fuzz/to_case.sh makes it a case)"
		return 1
	fi
	grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log"
}
# The words of the request, and the version the program serves as the case
# versions answers with it.
version=$(sed -n 's/^ *"\([0-9][0-9.]*\)"$/\1/p' tests/e2e/cases/versions/expected)
[ -n "$version" ] || { echo "no API version in tests/e2e/cases/versions/expected" >&2; exit 1; }
{ cat tests/fuzz/request.dict; printf '"\\"%s\\""\n' "$version"; } > "$work/request.dict"
run_target fuzz_request 12288 "$work/request.dict"
run_target fuzz_metadata 16384 ""
