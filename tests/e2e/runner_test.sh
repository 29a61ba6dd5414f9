#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The case runner's own table: a case folder answered right passes; a wrong
# byte, a wrong status, a wrong log line or priority and a log line without
# its frame each fail, saying which; a program that leaves a child holding
# standard output open (with and without setsid) fails naming the child,
# and one that never exits fails at the bound; after each run nothing it
# started is left running, also a child in a session of its own that holds
# no output (which only the run's PID namespace reaches: its row fails
# where the runner has only a process group), and a runner killed during a
# run leaves nothing of it behind.  The metadata files that start
# lines make are, byte for byte, what a shell recipe of each makes.  A row of
# the system log skips where no private mount namespace can be had.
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

# The cases whose start lines make a metadata file, answered by the fixture
# with that file: expected is what the shell makes of the same rule.
export VINDLE_METADATA_MAX_BYTES=${VINDLE_METADATA_MAX_BYTES:-1048576}
repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }
size_rule() {
	local opening='[{"big":"' closing=$'"},\n{"big":"small"}]\n'
	printf %s "$opening"
	repeat x $((VINDLE_METADATA_MAX_BYTES + $1 - ${#opening} - ${#closing}))
	printf %s "$closing"
}
records_rule() {
	local i
	printf '['
	for i in $(seq 40); do
		[ "$i" = 1 ] || printf ,
		printf '{"d%d":%s%s}' "$i" "$(repeat '[' 2038)" "$(repeat ']' 2038)"
	done
	printf ']'
}
generated=(bad-metadata-largest bad-metadata-too-large bad-metadata-nested-too-deep
	bad-metadata-answer-too-large bad-stderr-pipe-full)
for name in "${generated[@]}"; do
	mkdir "$work/cases/$name"
	cp "$cases/$name/start" "$cases/$name/env" "$work/cases/$name/"
done
size_rule 0 > "$work/cases/bad-metadata-largest/expected"
size_rule 1 > "$work/cases/bad-metadata-too-large/expected"
{ repeat '[' 3000; repeat ']' 3000; } > "$work/cases/bad-metadata-nested-too-deep/expected"
records_rule > "$work/cases/bad-metadata-answer-too-large/expected"
{ printf '[{"a":1},["'; repeat x 1048576; printf '"]]'; } > "$work/cases/bad-stderr-pipe-full/expected"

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
for name in "${generated[@]}"; do
	rows+=("$name|stderr|cat||0|PASS $name")
done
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
# A runner killed in the middle of a run (a test's own timeout) leaves
# nothing of the run behind, where a PID namespace holds the run: its init
# dies with the runner.
containment=$("$runner" --verbose "$work/cases/fixture" -- echo answer |
	sed -n 's/^containment: //p')
if [ "$containment" != "pid namespace" ]; then
	echo "a runner killed during its run is not tried: containment $containment"
	[ $failed = 0 ] && echo "the runner passes, fails and bounds each row as it should"
	exit $failed
fi
# Its work folder, which it cannot remove, is this test's.
mkdir "$work/tmp"
TMPDIR=$work/tmp "$runner" "$work/cases/fixture" -- "$fixture" hang "$token" > /dev/null &
killed=$!
for _ in $(seq 50); do
	[ "$(left_running | wc -w)" -lt 2 ] || break
	sleep 0.1
done
kill -KILL "$killed"
wait "$killed" 2> /dev/null || true
for _ in $(seq 50); do
	[ -n "$(left_running)" ] || break
	sleep 0.1
done
if [ -n "$(left_running)" ]; then
	echo "a runner killed during its run left running: $(left_running | xargs)"
	failed=1
fi
[ $failed = 0 ] && echo "the runner passes, fails and bounds each row as it should"
exit $failed
