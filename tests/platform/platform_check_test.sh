#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The platform check against the stand-ins, where everything holds; against
# two sets with a broken copy of one stand-in, each of which it must report:
# a capture library that drops the body's last byte, and a logging library
# that writes to standard output; and against a capture library that only
# makes another choice (it says on standard error why it failed), which
# differs from the stand-in and fails nothing.
#
# usage: platform_check_test.sh KIT TREE METADATA CGIPARSER ZVLOG VINDLE
#            DROPS_LAST_BYTE LOG_TO_STDOUT SAYS_WHY [EMULATOR...]
#   the libraries are their SONAME files; METADATA is what the stand-in
#   libvindle is given to read
set -uo pipefail
kit=$1 tree=$2 metadata=$3 cgiparser=$4 zvlog=$5 vindle=$6
drops_last_byte=$7 log_to_stdout=$8 says_why=$9
shift 9
emulator=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# check NAME WANT_STATUS LIBRARIES -- LINE...: runs the kit on a folder of
# the libraries and demands its exit status and each line (an extended
# regular expression for a whole line) in its report.
check() {
	local name=$1 want_status=$2 libraries=() dir=$work/$1 report=$work/$1.report line
	shift 2
	while [ "$1" != -- ]; do
		libraries+=("$1")
		shift
	done
	shift
	mkdir "$dir"
	for library in "${libraries[@]}"; do ln -s "$(realpath -s "$library")" "$dir/"; done
	options=(--libdir "$dir" --build "$tree" --env "VINDLE_METADATA_FILE=$metadata")
	[ ${#emulator[@]} -gt 0 ] && options+=(--emulator "${emulator[*]}")
	bash "$kit" "${options[@]}" > "$report" 2>&1
	local status=$? missing=()
	for line in "$@"; do
		grep -qxE -- "$line" "$report" || missing+=("$line")
	done
	if [ $status = "$want_status" ] && [ ${#missing[@]} -eq 0 ]; then
		echo "$name: reported as it should be (exit status $status)"
		return
	fi
	echo "$name: exit status $status (expected $want_status); lines not in the report:"
	printf '    %s\n' "${missing[@]}"
	echo "--- the report:"
	cat "$report"
	failed=1
}

check stand-ins 0 "$cgiparser" "$zvlog" "$vindle" -- \
	'summary: [0-9]+ hold, 0 differ from the stand-in, 0 fail' \
	'  holds    the program loads libcgiparser.so.1 from .*' \
	'  holds    getAllMetadata: the answer \(exit status 0\) is .*' \
	'  holds    versions'

check drops-last-byte 1 "$drops_last_byte" "$zvlog" "$vindle" -- \
	'  holds    libcgiparser.so.1 exports CGI_save_env CGI_get_query CGI_cleanup .*' \
	'  holds    the program loads libcgiparser.so.1 from .*' \
	'  FAILS    versions' \
	'           request REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=33 .*' \
	'           -    "apiVersions": \[\$' \
	'           \+    "code": 2101,\$' \
	'  FAILS    getAllMetadata: the answer differs from .*' \
	'  FAILS    metadata even with the stand-in libvindle in place of yours:' \
	'summary: [0-9]+ hold, [0-9]+ differ from the stand-in, [0-9]+ fail'

check log-to-stdout 1 "$cgiparser" "$log_to_stdout" "$vindle" -- \
	"  FAILS    zv_log_syslog and a message at each of the program's levels \(ZV_LOG_STDERR unset, as on a device\) write to standard output, expected nothing there:" \
	"  FAILS    zv_log_syslog and a message at each of the program's levels \(ZV_LOG_STDERR=1\) write to standard output, .*" \
	'           probe: a message at level 16 \(warning\)' \
	'  differs  metadata-not-json: libvindle .*' \
	'  holds    versions'

check says-why 0 "$says_why" "$zvlog" "$vindle" -- \
	'  differs  length-longer-than-body: standard error only .*' \
	'           \+cgiparser: no body captured \(CONTENT_LENGTH 40\)\$' \
	'summary: [0-9]+ hold, [0-9]+ differ from the stand-in, 0 fail'

exit $failed
