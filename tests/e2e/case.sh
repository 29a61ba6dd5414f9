# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Reads one case folder: the one reader every runner of the request table
# uses (run_case.sh, the sweep, the HTTP tests, the package tests).  Sourced;
# or run, for a runner that is not a shell script (the C++ runners, through
# case_folder.h), as
#   bash case.sh env CASE_DIR SCRATCH   the environment of a case, one
#                                       NAME=value a line
#   bash case.sh list CASES_DIR RUNNER [no-start]
#                                       the cases RUNNER runs (case_list)
#   bash case.sh stand-in CASE_DIR      the sentence of each stand-in choice
#                                       of a case, one a line (case_stand_in)
#   bash case.sh stand-in-check CASES_DIR
#                                       every key used is defined, and every
#                                       key defined is used
#
# A case folder holds:
#   env            what differs from the defaults file beside this script:
#                  NAME=value sets a variable (a later line wins), -NAME
#                  removes one; @BODY_LENGTH@ becomes the size of body,
#                  @CASE@ the folder, @SCRATCH@ an empty folder that start
#                  may fill
#   body           standard input (absent: standard input is empty)
#   metadata.json  the metadata file the program reads: its presence sets
#                  VINDLE_METADATA_FILE to it, before env
#   expected       the exact standard output
#   status         the exit status (absent: 0)
#   log            the exact log, one line a message: its system log priority
#                  (facility user: <12> warning, <13> notice), then its text
#                  (absent: nothing logged); on standard error a line is
#                  its text alone, the system log gets its priority too
#   start          a bash script for a program started unlike a web server
#                  does (a descriptor closed, fewer rights, a generated file):
#                  run as `bash start SCRATCH COMMAND...`, it prepares SCRATCH
#                  and execs COMMAND; its first lines say what it does
#   stand-in       the answer rests on choices of the stand-in platform
#                  libraries, not on the program's contract: the key of each
#                  choice, one a line, each defined once, with the sentence
#                  that states it, in stand-in-reasons beside this script
#                  (case_stand_in; scripts/platform-check reports such a case
#                  as differing, never as failing)
#   not-for        the runners that cannot run this case, one a line, each
#                  with its reason after the name (a runner's name is the
#                  word it passes to case_applies)
CASE_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# case_load CASE_DIR SCRATCH: sets case_body, case_vars (NAME=value
# entries, the order env(1) takes them), case_status, case_log and
# case_start (empty, or the command that starts the program).
# shellcheck disable=SC2034 # the case_* variables are the caller's to read
case_load() {
	local dir=$1 scratch=$2 line name file
	local -A values=()
	local -a order=() lines=()
	case_body=/dev/null
	[ -f "$dir/body" ] && case_body=$dir/body
	local body_length
	body_length=$(wc -c < "$case_body")
	[ -f "$dir/metadata.json" ] && lines=("VINDLE_METADATA_FILE=@CASE@/metadata.json")
	for file in "$CASE_HERE/defaults" "$dir/env"; do
		[ -f "$file" ] || continue
		while IFS= read -r line || [ -n "$line" ]; do
			[ -n "$line" ] && lines+=("$line")
		done < "$file"
	done
	for line in "${lines[@]}"; do
		line=${line//@BODY_LENGTH@/$body_length}
		line=${line//@SCRATCH@/$scratch}
		line=${line//@CASE@/$dir}
		if [ "${line:0:1}" = - ]; then
			unset "values[${line:1}]"
			continue
		fi
		name=${line%%=*}
		[ -n "${values[$name]+set}" ] || order+=("$name")
		values[$name]=${line#*=}
	done
	case_vars=()
	for name in "${order[@]}"; do
		[ -n "${values[$name]+set}" ] && case_vars+=("$name=${values[$name]}")
	done
	case_status=0
	[ -f "$dir/status" ] && case_status=$(cat "$dir/status")
	case_log=/dev/null
	[ -f "$dir/log" ] && case_log=$dir/log
	case_start=()
	[ -f "$dir/start" ] && case_start=(bash "$dir/start" "$scratch")
	return 0
}

# case_same WHAT EXPECTED ACTUAL: true when the two files are the same;
# otherwise says how they differ, control characters shown, and is false.
case_same() {
	cmp -s "$2" "$3" && return 0
	echo "$1 differs from $2:"
	diff -u "$2" "$3" | cat -A | head -60
	return 1
}

# private_mount_namespace: sets in_namespace to the command that runs a
# command in a mount namespace of its own (a user namespace's for a user who
# is not root); false where none can be made here.
private_mount_namespace() {
	in_namespace=(unshare --mount --propagation private)
	[ "$(id -u)" = 0 ] ||
		in_namespace=(unshare --user --map-root-user --mount --propagation private)
	"${in_namespace[@]}" true 2> /dev/null
}

# case_applies CASE_DIR RUNNER: false when the case's not-for names RUNNER.
case_applies() {
	[ -f "$1/not-for" ] || return 0
	! grep -q "^$2\\b" "$1/not-for"
}

# case_list CASES_DIR RUNNER [no-start]: the name of each case folder under
# CASES_DIR that RUNNER runs, one a line.  With no-start, also none with a
# start script: for a runner that serves a request without starting the
# program as start does.
case_list() {
	local dir
	for dir in "$1"/*/; do
		dir=${dir%/}
		case_applies "$dir" "$2" || continue
		[ "${3:-}" = no-start ] && [ -f "$dir/start" ] && continue
		echo "${dir##*/}"
	done
	return 0
}

# The sentences of stand-in-reasons by their keys, read once.
declare -A case_reasons=()
case_reasons_read() {
	local key sentence
	[ ${#case_reasons[@]} -gt 0 ] && return 0
	while read -r key sentence; do
		case $key in '' | '#'*) continue ;; esac
		if [ -z "$sentence" ] || [ -n "${case_reasons[$key]+set}" ]; then
			echo "$CASE_HERE/stand-in-reasons: $key defined without a sentence or twice" >&2
			return 1
		fi
		case_reasons[$key]=$sentence
	done < "$CASE_HERE/stand-in-reasons"
}

# case_stand_in CASE_DIR: the sentence of each key of the case's stand-in
# file, one a line (none without the file); false, saying which, when a key
# is not defined or the file holds none.
case_stand_in() {
	local key keys=0
	[ -f "$1/stand-in" ] || return 0
	case_reasons_read || return 1
	while read -r key; do
		[ -n "$key" ] || continue
		if [ -z "${case_reasons[$key]+set}" ]; then
			echo "$1/stand-in: $key is not in $CASE_HERE/stand-in-reasons" >&2
			return 1
		fi
		echo "${case_reasons[$key]}"
		keys=$((keys + 1))
	done < "$1/stand-in"
	[ $keys -gt 0 ] || { echo "$1/stand-in: no key" >&2; return 1; }
}

# case_stand_in_check CASES_DIR: true when every stand-in file under
# CASES_DIR reads (case_stand_in) and every key defined is used; otherwise
# says what is wrong and is false.
case_stand_in_check() {
	local dir key ok=0
	local -A used=()
	case_reasons_read || return 1
	for dir in "$1"/*/; do
		dir=${dir%/}
		[ -f "$dir/stand-in" ] || continue
		case_stand_in "$dir" > /dev/null || ok=1
		while read -r key; do
			[ -n "$key" ] && used[$key]=1
		done < "$dir/stand-in"
	done
	for key in "${!case_reasons[@]}"; do
		[ -n "${used[$key]+set}" ] && continue
		echo "$CASE_HERE/stand-in-reasons: $key is used by no case" >&2
		ok=1
	done
	return $ok
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	if [ "${1:-}" = env ] && [ $# -eq 3 ]; then
		case_load "$2" "$3"
		printf '%s\n' "${case_vars[@]}"
	elif [ "${1:-}" = list ] && { [ $# -eq 3 ] || { [ $# -eq 4 ] && [ "$4" = no-start ]; }; }; then
		case_list "$2" "$3" "${4:-}"
	elif [ "${1:-}" = stand-in ] && [ $# -eq 2 ]; then
		case_stand_in "$2"
	elif [ "${1:-}" = stand-in-check ] && [ $# -eq 2 ]; then
		case_stand_in_check "$2"
	else
		echo "usage: bash case.sh env CASE_DIR SCRATCH" >&2
		echo "       bash case.sh list CASES_DIR RUNNER [no-start]" >&2
		echo "       bash case.sh stand-in CASE_DIR" >&2
		echo "       bash case.sh stand-in-check CASES_DIR" >&2
		exit 2
	fi
fi
