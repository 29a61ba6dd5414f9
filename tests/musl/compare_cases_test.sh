#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# compare_cases.sh on a case folder of its own and two stand-in programs
# that differ in one of standard output, standard error and exit status:
# each difference must be reported, and fail, by name; two programs that
# agree and pass the folder must pass.
#
# usage: compare_cases_test.sh RUNNER   (case_runner, tests/e2e/README.md)
set -euo pipefail
runner=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
# shellcheck disable=SC2317 # called by the trap
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/cases/answer"
echo answer > "$work/cases/answer/expected"
# A program that writes $1 to standard output, $2 (if any) to standard
# error and ends with status $3.
cat > "$work/program" <<'PROGRAM'
printf '%s\n' "$1"
if [ -n "$2" ]; then printf '%s\n' "$2" >&2; fi
exit "$3"
PROGRAM

# musl's output, error and status; the difference that must be reported
# ("" for none).
rows=(
	"answer|-|0|"
	"answer|warning|0|stderr"
	"other|-|0|stdout"
	"answer|-|1|status"
)
failed=0
for row in "${rows[@]}"; do
	IFS='|' read -r out err status wanted <<< "$row"
	[ "$err" = - ] && err=''
	set +e
	report=$(bash "$here/compare_cases.sh" "$runner" "$work/cases" bash "$work/program" "$out" "$err" "$status" \
		-- bash "$work/program" answer '' 0 2>&1)
	result=$?
	set -e
	if [ -z "$wanted" ]; then
		[ $result = 0 ] && continue
		echo "[$row] two programs that agree fail:"
	elif [ $result != 0 ] && grep -q "^$wanted differs (- glibc, + musl):" <<< "$report"; then
		continue
	else
		echo "[$row] status $result, and no '$wanted differs' in the report:"
	fi
	echo "    ${report//$'\n'/$'\n'    }"
	failed=1
done
[ $failed = 0 ] && echo "compare_cases.sh reports each stream that differs"
exit $failed
