#!/usr/bin/env bash
# Runs the program on one case folder the way a web server does: a clean
# environment holding the CGI variables, the body on standard input.  Then
# compares standard output byte for byte, the exit status and the log.
#
# usage: run_case.sh CASE_DIR PROGRAM [ARGS...]
#   PROGRAM may be a wrapper (an emulator, valgrind) followed by the program.
#
# A case folder holds:
#   env            CGI variables, one NAME=value a line, taken as written;
#                  @BODY_LENGTH@ becomes the size of body, @CASE@ the folder,
#                  @SCRATCH@ an empty folder that start may fill
#   body           standard input (absent: standard input is empty)
#   metadata.json  the metadata file the program reads (VINDLE_METADATA_FILE)
#   expected       the exact standard output
#   status         the exit status (absent: 0)
#   log            the exact log, one message a line (absent: nothing logged)
#   start          a bash script for a program started unlike a web server
#                  does (a descriptor closed, fewer rights, a generated file):
#                  run as `bash start SCRATCH COMMAND...`, it prepares SCRATCH
#                  and execs COMMAND
set -u

case_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scratch=$work/scratch
mkdir "$scratch"

body=/dev/null
[ -f "$case_dir/body" ] && body=$case_dir/body
body_length=$(wc -c < "$body")

vars=(ZV_LOG_STDERR=1)
[ -f "$case_dir/metadata.json" ] && vars+=("VINDLE_METADATA_FILE=$case_dir/metadata.json")
if [ -f "$case_dir/env" ]; then
	while IFS= read -r line || [ -n "$line" ]; do
		line=${line//@BODY_LENGTH@/$body_length}
		line=${line//@SCRATCH@/$scratch}
		vars+=("${line//@CASE@/$case_dir}")
	done < "$case_dir/env"
fi
start=()
[ -f "$case_dir/start" ] && start=(bash "$case_dir/start" "$scratch")

"${start[@]}" env -i "${vars[@]}" "$@" < "$body" > "$work/stdout" 2> "$work/stderr"
status=$?

failed=0
expected_status=0
[ -f "$case_dir/status" ] && expected_status=$(cat "$case_dir/status")
if [ "$status" != "$expected_status" ]; then
	echo "exit status $status, expected $expected_status"
	failed=1
fi
if ! cmp -s "$case_dir/expected" "$work/stdout"; then
	echo "standard output differs from $case_dir/expected:"
	diff -u "$case_dir/expected" "$work/stdout" | cat -A | head -60
	failed=1
fi
expected_log=/dev/null
[ -f "$case_dir/log" ] && expected_log=$case_dir/log
if ! cmp -s "$expected_log" "$work/stderr"; then
	echo "log differs from $expected_log:"
	diff -u "$expected_log" "$work/stderr" | cat -A | head -40
	failed=1
fi
exit $failed
