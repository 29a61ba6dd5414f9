#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program on one case folder the way a web server does: a clean
# environment holding the CGI variables, the body on standard input.  Then
# compares standard output byte for byte, the exit status and the log.
#
# usage: run_case.sh CASE_DIR PROGRAM [ARGS...]
#   PROGRAM may be a wrapper (an emulator, valgrind) followed by the program.
#   With CASE_KEEP naming a folder, the run's stdout, stderr and status are
#   left there, for a runner that compares two builds' runs.
#
# The case folder's files are described in case.sh, which reads them.
set -u

case_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scratch=$work/scratch
mkdir "$scratch"

source "$(dirname "$0")/case.sh"
case_load "$case_dir" "$scratch"

"${case_start[@]}" env -i "${case_vars[@]}" "$@" < "$case_body" > "$work/stdout" 2> "$work/stderr"
status=$?
if [ -n "${CASE_KEEP:-}" ]; then
	cp "$work/stdout" "$work/stderr" "$CASE_KEEP/" && echo "$status" > "$CASE_KEEP/status"
fi

failed=0
if [ "$status" != "$case_status" ]; then
	echo "exit status $status, expected $case_status"
	failed=1
fi
case_same "standard output" "$case_dir/expected" "$work/stdout" || failed=1
# On standard error a log line is its text alone, without the priority.
sed -E 's/^<[0-9]+>//' "$case_log" > "$work/log"
case_same "the log on standard error" "$work/log" "$work/stderr" || failed=1
exit $failed
