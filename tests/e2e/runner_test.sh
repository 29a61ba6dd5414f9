#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The case runner's own table: a case folder answered right passes; a wrong
# byte, a wrong status, a wrong log line or priority and a log line without
# its frame each fail, saying which; a program that leaves a child holding
# standard output open (with and without setsid) fails naming the child,
# and one that never exits fails at the bound; after each run nothing it
# started is left running, also a child in a session of its own that holds
# no output (which only the run's PID namespace reaches: its row fails
# where the runner has only a process group).  A row of the system log skips where no private
# mount namespace can be had.
#
# usage: runner_test.sh RUNNER FIXTURE PROGRAM CASES_DIR
#   FIXTURE  runner_fixture, the program that misbehaves
set -euo pipefail
if [ $# -ne 4 ]; then
	echo "usage: runner_test.sh RUNNER FIXTURE PROGRAM CASES_DIR" >&2
	exit 2
fi
runner=$1 fixture=$2 program=$3 cases=$4
work=$(mktemp -d)
token=runner-test-$$
# shellcheck disable=SC2317 # called by the trap
cleanup() {
	local pid
	for pid in $(left_running); do kill -KILL "$pid" 2> /dev/null || true; done
	rm -rf "$work"
}
trap cleanup EXIT

# The processes whose command line holds this test's token.
left_running() {
	local cmdline pid
	for cmdline in /proc/[0-9]*/cmdline; do
		pid=${cmdline#/proc/}
		pid=${pid%/cmdline}
		[ "$pid" != $$ ] || continue
		if tr '\0' ' ' 2> /dev/null < "$cmdline" | grep -q -- "$token"; then
			echo "$pid"
		fi
	done
}

# The folders the rows run: a real case and copies of it with one thing
# wrong, and the fixture's answer.
mkdir "$work/cases"
cp "$(dirname "$cases")/defaults" "$work/defaults"
real=$cases/metadata-array-element
for name in real byte status log priority; do
	cp -r "$real" "$work/cases/$name"
done
sed -i 's/1100/1101/' "$work/cases/byte/expected"
echo 0 > "$work/cases/status/status"
sed -i 's/Failed/failed/' "$work/cases/log/log"
sed -i 's/^<12>/<13>/' "$work/cases/priority/log"
mkdir "$work/cases/fixture"
echo answer > "$work/cases/fixture/expected"

# CASE|LOG|PROGRAM|OPTIONS|EXIT|VERDICT (a pattern of the whole line)
rows=(
	"real|stderr|program||0|PASS real"
	"byte|stderr|program||1|FAIL byte: standard output differs"
	"status|stderr|program||1|FAIL status: exit status 1, expected 0"
	"log|stderr|program||1|FAIL log: the log differs"
	"real|syslog-dgram|program||0|PASS real"
	"real|syslog-stream|program||0|PASS real"
	"log|syslog-dgram|program||1|FAIL log: the log differs"
	"priority|syslog-dgram|program||1|FAIL priority: the log differs"
	"priority|syslog-stream|program||1|FAIL priority: the log differs"
	"fixture|syslog-dgram|unframed||1|FAIL fixture: a log line is not framed as .*"
	"fixture|stderr|hold||1|FAIL fixture: standard output held open after exit by PID [0-9]+ \\(runner_fixture\\); .*"
	"fixture|stderr|hold-setsid||1|FAIL fixture: standard output held open after exit by PID [0-9]+ \\(runner_fixture\\); .*"
	"fixture|stderr|detach||0|PASS fixture"
	"fixture|stderr|hang|--timeout 2|1|FAIL fixture: no exit within 2 s"
)
failed=0
for row in "${rows[@]}"; do
	IFS='|' read -r name log run options want_status want <<< "$row"
	command=("$program")
	[ "$run" = program ] || command=("$fixture" "$run" "$token")
	# shellcheck disable=SC2206 # the options are words
	extra=($options)
	status=0
	verdict=$("$runner" "${extra[@]}" --log "$log" "$work/cases/$name" -- "${command[@]}") ||
		status=$?
	left=$(left_running | xargs)
	if [ "$status" = 77 ] && [ "$log" != stderr ]; then
		echo "[$row] skipped: $verdict"
	elif [ "$status" != "$want_status" ] || ! grep -qxE -- "$want" <<< "${verdict%%$'\n'*}"; then
		echo "[$row] exit status $status, verdict:"
		echo "    $verdict"
		failed=1
	fi
	if [ -n "$left" ]; then
		echo "[$row] left running: $left"
		failed=1
	fi
done
[ $failed = 0 ] && echo "the runner passes, fails and bounds each row as it should"
exit $failed
