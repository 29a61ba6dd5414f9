#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library check against the stand-ins, where everything holds; against
# sets with one stand-in changed by a fault (tests/library-check/*.c), each of
# which it must report as a FAILS that names the library; against a program
# that takes a library from elsewhere than the folder under test; and against
# sets whose changed stand-in only makes another choice, which differ from
# the stand-in and fail nothing.  Whatever a run of the check started must
# have ended when it exits, a helper that left the program's session too.
#
# usage: check_test.sh CHECK TREE METADATA ELSEWHERE [EMULATOR...]
#   CHECK is the check's one command in its folder (TREE/library-check/
#   check), run with sh as on a device;
#   TREE is the build tree: the stand-ins in TREE/platform, each changed
#   copy in a folder of its own in TREE/tests/library-check; METADATA is what the
#   stand-in libvindle is given to read; ELSEWHERE the program linked with a
#   DT_RPATH to a copy of the stand-in libvindle
set -uo pipefail
kit=$1 tree=$(cd "$2" && pwd) metadata=$(realpath -s "$3") elsewhere=$(realpath -s "$4")
shift 4
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A set: the stand-ins, with the libraries of the named copies in their place.
stand_in() { echo "$tree/platform/lib$1.so.1"; }
copy() { echo "$tree/tests/library-check/$1/lib${1%%_*}.so.1"; }

# The text of a metadata library that reads more than the stand-in: twice
# the stand-in's bound, in records.
bound=$(sed -n 's/^VINDLE_METADATA_MAX_BYTES:[A-Z]*=//p' "$tree/CMakeCache.txt")
large=$work/large.json
{
	printf '[{"filler":"'
	head -c $((bound + 1)) /dev/zero | tr '\0' x
	printf '"}]'
} > "$large"

# The processes that name FOLDER in their command line or environment, one
# "PID COMMAND" a line.  Every run of a program in the check has the folder
# under test on its loader's path, and whatever the check starts in its
# own environment (case_runner itself) inherits VINDLE_CHECK_ROW=FOLDER,
# which the test gives it.
naming() {
	local proc text
	for proc in /proc/[0-9]*; do
		[ "${proc#/proc/}" = "$BASHPID" ] && continue
		text=$({ tr '\0' ' ' < "$proc/environ"; tr '\0' ' ' < "$proc/cmdline"; } 2> /dev/null)
		[[ $text == *"$1"* ]] && echo "${proc#/proc/} $({ tr '\0' ' ' < "$proc/cmdline"; } 2> /dev/null)"
	done
	return 0
}
# What a check left running: none of it may outlive the check, beyond the
# moment a killed process takes to go.
left_running() {
	local left
	for _ in 1 2 3 4; do
		left=$(naming "$1")
		[ -z "$left" ] && return 0
		sleep 0.5
	done
	echo "$left"
}

# A folder of BusyBox's commands alone, for a check run as on a device that
# has nothing else.
busybox=$work/busybox
mkdir "$busybox"
for applet in $(busybox --list); do ln -s "$(command -v busybox)" "$busybox/$applet"; done

# check NAME WANT_STATUS [--busybox] [OPTION...] -- LIBRARY... -- LINE...:
# runs the kit (with --busybox in BusyBox's sh, BusyBox's commands alone on
# its PATH) on a folder of the libraries and demands its exit status and
# each line (an extended regular expression for a whole line) in its
# report; no line may say "even with the stand-in", and nothing it started
# may still run once it has exited.  The verdict goes to NAME.verdict.
check() {
	local name=$1 want_status=$2 options=() libraries=() dir=$work/$1.row report=$work/$1.report
	local line missing=() status left shell=(sh)
	shift 2
	while [ "$1" != -- ]; do
		if [ "$1" = --busybox ]; then
			shell=(env "PATH=$busybox" "$busybox/sh")
		else
			options+=("$1")
		fi
		shift
	done
	shift
	while [ "$1" != -- ]; do
		libraries+=("$1")
		shift
	done
	shift
	mkdir "$dir"
	for library in "${libraries[@]}"; do ln -s "$library" "$dir/"; done
	[[ " ${options[*]} " == *" --env "* ]] || options+=(--env "VINDLE_METADATA_FILE=$metadata")
	options+=(--libdir "$dir")
	[ ${#emulator[@]} -gt 0 ] && options+=(--emulator "${emulator[*]}")
	local start=$SECONDS
	VINDLE_CHECK_ROW=$dir "${shell[@]}" "$kit" "${options[@]}" > "$report" 2>&1
	status=$?
	left=$(left_running "$dir")
	for line in "$@"; do
		grep -qxE -- "$line" "$report" || missing+=("$line")
	done
	grep -q 'even with the stand-in' "$report" && missing+=('(no line says "even with the stand-in")')
	[ -z "$left" ] || missing+=("(nothing it started still runs; these do:" "$left)")
	{
		if [ "$status" = "$want_status" ] && [ ${#missing[@]} -eq 0 ]; then
			echo "$name: reported as it should be (exit status $status, $((SECONDS - start)) s)"
		else
			echo "$name: exit status $status (expected $want_status); lines not in the report:"
			printf '    %s\n' "${missing[@]}"
			echo "--- the report:"
			cat "$report"
			echo failed > "$work/failed"
		fi
	} > "$work/$name.verdict"
}

cgiparser=$(stand_in cgiparser) zvlog=$(stand_in zvlog) vindle=$(stand_in vindle)
# The rows below each run the check, four at once natively, two under an
# emulator (most of a run waits on a stalled body or a held answer, and
# fewer keep the stalls' timing true on a loaded machine).
row() {
	local most=4
	[ ${#emulator[@]} -eq 0 ] || most=2
	while [ "$(jobs -rp | wc -l)" -ge $most ]; do wait -n; done
	check "$@" &
}
summary_line='summary: [0-9]+ hold, [0-9]+ differ from the stand-in, [0-9]+ fail'

# A logger that waits 10 s on every line: each request that logs takes that
# much longer than with the stand-ins, past the bound for a log line.
row log-sleeps 1 -- "$cgiparser" "$(copy zvlog_sleeps)" "$vindle" -- \
	'  FAILS    metadata-[a-z-]+: libzvlog: the request took [0-9.]+ s, more than 2.0 s longer than with the stand-ins \(the bound for a log line\) \(it holds with the stand-in libzvlog in place of yours\)' \
	'  holds    versions' \
	'  libzvlog +[1-9][0-9]* fail, .*' \
	'  libcgiparser +0 fail, .*' \
	'  libvindle +0 fail, .*'

row no-deadline 1 -- "$(copy cgiparser_no_deadline)" "$zvlog" "$vindle" -- \
	'  FAILS    libcgiparser: a body that stalls after .*: no answer within 30 s: the run was ended' \
	'  holds    libcgiparser: a body whose input ends after .*: refused after .*' \
	'  holds    versions'

row stand-ins 0 -- "$cgiparser" "$zvlog" "$vindle" -- \
	'summary: [0-9]+ hold, 0 differ from the stand-in, 0 fail' \
	'  note     libvindle.so.1: the tree.s stand-in libvindle, byte for byte' \
	'  holds    libcgiparser: the program loads libcgiparser.so.1 from .*' \
	'  holds    libvindle: the text is a JSON array of objects' \
	'  holds    libvindle: getAllMetadata: the answer \(exit status 0\) is .*' \
	'  runs     pid namespace, each within 30 s' \
	'  holds    libcgiparser: a body of [0-9]+ bytes in two parts 1.5 s apart: answered as the whole body, .*' \
	'  holds    libcgiparser: a body whose input ends after .*: refused after [0-4]\.[0-9] s' \
	'  holds    libcgiparser: a body that stalls after .*: refused after [0-9.]+ s \(1100, exit status 1\), as by the stand-in after 10 s' \
	'  holds    versions' \
	'  libcgiparser +0 fail, 0 differ, [0-9]+ hold'

row drops-last-byte 1 -- "$(copy cgiparser_drops_last_byte)" "$zvlog" "$vindle" -- \
	'  holds    libcgiparser.so.1 exports CGI_save_env CGI_get_query CGI_cleanup .*' \
	'  FAILS    versions: libcgiparser \(it holds with the stand-in libcgiparser in place of yours\)' \
	'           request REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=33 .*' \
	'           -    "apiVersions": \[\$' \
	'           \+    "code": 2101,\$' \
	'  FAILS    versions-context: libcgiparser, as for versions above' \
	'  FAILS    libcgiparser: getAllMetadata: the answer differs from .*' \
	'  FAILS    metadata: libcgiparser \(it holds with the stand-in libcgiparser in place of yours\)' \
	'  FAILS    libcgiparser: a body of [0-9]+ bytes in two parts .*: not the answer to the whole body, .*' \
	'  libcgiparser +[1-9][0-9]* fail, .*' \
	'  libvindle +0 fail, .*' \
	"$summary_line"

row no-wait 1 -- "$(copy cgiparser_no_wait)" "$zvlog" "$vindle" -- \
	'  FAILS    libcgiparser: a body of [0-9]+ bytes in two parts .*: not the answer to the whole body, after [0-9.]+ s' \
	'           \+    "code": 1100,\$' \
	'  differs  libcgiparser: a body that stalls after .*: refused after [0-9]+\.[0-9] s .*a stand-in choice\)' \
	'  holds    versions'

# The same fault, the check run by BusyBox alone.
row busybox-drops-last-byte 1 --busybox -- "$(copy cgiparser_drops_last_byte)" "$zvlog" "$vindle" -- \
	'  runs     pid namespace, each within 30 s' \
	'  holds    libcgiparser.so.1 exports CGI_save_env CGI_get_query CGI_cleanup .*' \
	'  holds    libcgiparser: a body that stalls after .*: refused after [0-9.]+ s \(1100, exit status 1\), as by the stand-in after 10 s' \
	'  FAILS    versions: libcgiparser \(it holds with the stand-in libcgiparser in place of yours\)' \
	'           -    "apiVersions": \[\$' \
	'  FAILS    libcgiparser: a body of [0-9]+ bytes in two parts .*: not the answer to the whole body, .*' \
	'  libcgiparser +[1-9][0-9]* fail, .*' \
	"$summary_line"

row changes-context 1 -- "$(copy cgiparser_changes_context)" "$zvlog" "$vindle" -- \
	'  FAILS    versions-context: libcgiparser \(it holds with the stand-in libcgiparser in place of yours\)' \
	'  FAILS    libcgiparser: getAllMetadata: the answer differs from .*' \
	'  FAILS    libcgiparser: a body of [0-9]+ bytes in two parts .*' \
	'  holds    versions'

row log-to-stdout 1 -- "$cgiparser" "$(copy zvlog_to_stdout)" "$vindle" -- \
	"  FAILS    libzvlog: zv_log_syslog and a message at each of the program's levels \(ZV_LOG_STDERR unset, as on a device\) write to standard output, expected nothing there:" \
	"  FAILS    libzvlog: zv_log_syslog and a message at each of the program's levels \(ZV_LOG_STDERR=1\) write to standard output, .*" \
	'           probe: a message at level 16 \(warning\)\$' \
	'  FAILS    metadata-not-json: libzvlog(: not a sound answer .*|, as for .* above)' \
	'  holds    versions' \
	'  libzvlog +[1-9][0-9]* fail, .*'

row not-records 1 -- "$cgiparser" "$zvlog" "$(copy vindle_not_records)" -- \
	'  FAILS    libvindle: the text vindle_get_metadata gives is not a JSON array of objects: .*' \
	'           element 1 of the array is not an object: 1' \
	'  holds    libvindle: getAllMetadata: the answer \(exit status 1\) is .*' \
	'  differs  metadata: a choice of the stand-in: libvindle reads .*' \
	'  libvindle +1 fail, .*'

# A capture library that refuses a body whose input ends early, but only
# after 4 s: within the stalled body's deadline, not at once.
row refuses-late 1 -- "$(copy cgiparser_refuses_late)" "$zvlog" "$vindle" -- \
	'  FAILS    libcgiparser: a body whose input ends after .*: refused after [4-9]\.[0-9] s, not at once \(within [0-9.]+ s\)' \
	'  holds    libcgiparser: a body that stalls after .*: refused after [0-9.]+ s \(1100, exit status 1\), as by the stand-in after 10 s' \
	'  holds    versions'

# A case that rests on a choice of libvindle's, which this libvindle does not
# share (it reads a larger file), while libcgiparser is at fault: it is
# pinned on libcgiparser only with the stand-in libvindle kept for the
# choice.
row choice-and-fault 1 -- "$(copy cgiparser_drops_last_byte)" "$zvlog" "$(copy vindle_reads_more)" -- \
	'  FAILS    bad-metadata-[a-z-]+: libcgiparser \(it holds with the stand-in libcgiparser in place of yours, and the stand-in libvindle for its choice\)' \
	'  FAILS    bad-metadata-too-large: libcgiparser(, as for .* above| \(.*, and the stand-in libvindle for its choice\))' \
	'  libcgiparser +[1-9][0-9]* fail, .*' \
	'  libvindle +0 fail, .*'

# A case that two broken libraries break together holds with neither stand-in
# alone in place: it is pinned on no one library.
row two-faults 1 -- "$(copy cgiparser_drops_last_byte)" "$(copy zvlog_to_stdout)" "$vindle" -- \
	'  FAILS    [a-z-]+: more than one library, or the environment \(no one stand-in in place of yours makes it hold\)' \
	'  more than one library, or the environment [1-9][0-9]* fail, .*' \
	'  libcgiparser +[1-9][0-9]* fail, .*' \
	'  libzvlog +[1-9][0-9]* fail, .*'

row elsewhere 1 --program "$elsewhere" -- "$cgiparser" "$zvlog" "$vindle" -- \
	'  holds    libcgiparser: the program loads libcgiparser.so.1 from .*' \
	'  FAILS    libvindle: the program loads libvindle.so.1 from .*/elsewhere/libvindle.so.1, not from .*' \
	'The program cannot run with these libraries: nothing more is checked.'

# A capture library whose helper holds the answer open after the program
# has exited, and one whose helper leaves the session first: every request
# fails on it, named, and no helper outlives the check.
row child-holds-stdout 1 -- "$(copy cgiparser_child_holds_stdout)" "$zvlog" "$vindle" -- \
	'  FAILS    versions: libcgiparser: the answer held open after the program exited, by standard output: PID [0-9]+ \([a-z0-9.-]+\).* \(it holds with the stand-in libcgiparser in place of yours\)' \
	'  FAILS    versions-context: libcgiparser, as for versions above' \
	'  FAILS    libcgiparser: a body of [0-9]+ bytes in two parts .*: the answer held open after the program exited, .*' \
	'  libcgiparser +[1-9][0-9]* fail, .*' \
	'  libzvlog +0 fail, .*' \
	'  libvindle +0 fail, .*'
row child-setsid 1 -- "$(copy cgiparser_child_setsid)" "$zvlog" "$vindle" -- \
	'  FAILS    versions: libcgiparser: the answer held open after the program exited, by standard output: PID [0-9]+ \([a-z0-9.-]+\).* \(it holds with the stand-in libcgiparser in place of yours\)' \
	'  libcgiparser +[1-9][0-9]* fail, .*' \
	'  libzvlog +0 fail, .*'

# A capture library that refuses a stalled body after 3 s: a choice of its
# own, which differs from the stand-in's 10 s and fails nothing; a check
# whose window for the stand-in's deadline is wrong takes it for the same.
row deadline-3s 0 -- "$(copy cgiparser_deadline_3s)" "$zvlog" "$vindle" -- \
	'  differs  libcgiparser: a body that stalls after .*: refused after [2-4]\.[0-9] s \(1100, exit status 1\); the stand-in waits 10 s \(a stand-in choice\)' \
	'  holds    libcgiparser: a body whose input ends after .*: refused after [0-2]\.[0-9] s' \
	"$summary_line"

row says-why 0 -- "$(copy cgiparser_says_why)" "$zvlog" "$vindle" -- \
	'  differs  length-longer-than-body: standard error only, from libcgiparser .*' \
	"$summary_line"

row cuts-at-nul 0 -- "$(copy cgiparser_cuts_at_nul)" "$zvlog" "$vindle" -- \
	'  differs  body-nul-byte: a choice of the stand-in: libcgiparser refuses a body that holds a NUL byte' \
	'  libcgiparser +0 fail, 1 differ, [0-9]+ hold' \
	'summary: [0-9]+ hold, 1 differ from the stand-in, 0 fail'

row reads-more 0 --env "VINDLE_METADATA_FILE=$large" -- \
	"$cgiparser" "$zvlog" "$(copy vindle_reads_more)" -- \
	'  holds    libvindle: the text is a JSON array of objects' \
	'  differs  libvindle: getAllMetadata: the answer is not the stand-ins.: the text is [0-9]+ bytes, more than the stand-in reads .*' \
	'  differs  bad-metadata-too-large: a choice of the stand-in: libvindle .*' \
	"$summary_line"

wait
cat "$work"/*.verdict
[ ! -e "$work/failed" ]
