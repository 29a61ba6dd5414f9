#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A bounded load on the program behind lighttpd (the server of the HTTP
# tests, on loopback): wrk keeps CONNECTIONS connections busy for SECONDS
# seconds, and every answer is counted (load.lua).  Passes when every answer
# was status 200 with the program's Content-Type and the expected document,
# no socket error or timeout happened, and no lighttpd or program process is
# left once the server is stopped.
#
# usage: load.sh PROGRAM [SECONDS] [CONNECTIONS]
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

program=$(realpath "$1") seconds=${2:-20} connections=${3:-64}
# The load suite installs its tools, so a missing one is a failure here.
for tool in wrk lighttpd curl; do
	tool_path "$tool" > /dev/null || {
		echo "load.sh: $tool is not installed (scripts/packages/load.txt)" >&2
		exit 1
	}
done

# The processes still running the program file.
program_processes() {
	local exe
	for exe in /proc/[0-9]*/exe; do
		[ "$(readlink "$exe" 2> /dev/null)" = "$program" ] && echo "${exe//[^0-9]/}"
	done
}

# The request of the case metadata-context with the context "load", and the
# metadata it reads.
request=$(with_context metadata-context load) || {
	fail "no request to send"
	finish
}
state=$work/server
start_own_server lighttpd "$state" "$program" "$CASES/metadata-context/metadata.json" || {
	fail "the server did not start"
	finish
}
url=$(endpoint_of "$state")

echo "wrk: $connections connections for $seconds s on $url (getAllMetadata)"
wrk --threads 2 --connections "$connections" --duration "${seconds}s" --timeout 10s \
    --script "$HTTP_HERE/load.lua" "$url" -- "$request.body" "$request.answer" \
    "${CONTENT_TYPE_SENT#Content-Type: }" |
	tee "$work/wrk.out"
result=$(grep '^LOAD ' "$work/wrk.out") || {
	fail "wrk gave no result line"
	finish
}
declare -A count
for pair in ${result#LOAD }; do count[${pair%%=*}]=${pair#*=}; done

bash "$HTTP_HERE/server.sh" stop "$state" || fail "the server did not stop cleanly"
own_servers=()
sleep 0.2
left=$(program_processes | xargs)

echo "load result: ${count[answers]} answers in ${count[seconds]} s;" \
    "non-200: ${count[wrong_status]}, wrong Content-Type: ${count[wrong_type]}," \
    "wrong document: ${count[wrong_body]}; socket errors: connect ${count[connect_errors]}," \
    "read ${count[read_errors]}, write ${count[write_errors]}, timeouts ${count[timeouts]};" \
    "processes left: ${left:-none}"
[ "${count[answers]}" -gt 0 ] || fail "no answer at all"
[ "${count[answers]}" = "${count[requests]}" ] ||
	fail "wrk completed ${count[requests]} requests but saw ${count[answers]} answers"
for name in wrong_status wrong_type wrong_body connect_errors read_errors write_errors timeouts; do
	[ "${count[$name]}" = 0 ] || fail "$name: ${count[$name]}"
done
[ -z "$left" ] || fail "program processes left behind: $left"
finish
