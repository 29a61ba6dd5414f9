#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The HTTP table (tests/http/table) behind one server: every row sent as
# often as it says, each answer compared byte for byte with the answer the
# row names for this server: HTTP status 200, the program's one Content-Type
# header and the exact document, or the server's own status.
#
# usage: table_test.sh SERVER STATE
#   SERVER names the server's column in the table (lighttpd, apache, nginx,
#   busybox); STATE is the state folder server.sh left.
set -uo pipefail
# A streamed body's pipe ends in this shell, which waits for its writer.
shopt -s lastpipe
source "$(dirname "$0")/http_lib.sh"

server=$1
url=$(endpoint_of "$2") || exit $?
# Every answer of the table comes at once; a server that stalls one fails
# the row without holding the test for long.
ANSWER_SECONDS=10

declare -A TYPES=(
	[json]='application/json'
	[json-charset]='application/json; charset=utf-8'
	[json-own-charset]='application/json;charset=utf8'
	[form]='application/x-www-form-urlencoded'
)

# The body of the case versions padded with blanks to exactly $1 bytes.
padded_request() {
	local document
	document=$(< "$CASES/versions/body")
	printf '%s%*s' "$document" $(($1 - ${#document})) ''
}

# body_file BODY: the file that holds the bytes of a case: or pad: body.
body_file() {
	local file
	case $1 in
	case:*) echo "$CASES/${1#case:}/body" ;;
	pad:*)
		file=$work/pad-${1#pad:}
		[ -f "$file" ] || padded_request "${1#pad:}" > "$file"
		echo "$file"
		;;
	*)
		echo "table: unknown body '$1'" >&2
		return 1
		;;
	esac
}

# pieces FILE: the file in three pieces with a pause after each, as a client
# that streams its body.
pieces() {
	local size third i
	size=$(wc -c < "$1")
	third=$(((size + 2) / 3))
	for i in 0 1 2; do
		tail -c "+$((i * third + 1))" "$1" | head -c "$third"
		sleep 0.02
	done
}

# request METHOD TYPE BODY: sets args, the curl options of the request, and
# stream, the file to stream as a chunked body (none: empty).
request() {
	local method=$1 type=$2 body=$3
	stream=''
	case $method in
	GET) args=() ;;
	HEAD) args=(--head) ;;
	*) args=(-X "$method") ;;
	esac
	[ "$type" = - ] || args+=(-H "Content-Type: ${TYPES[$type]}")
	case $body in
	-) ;;
	empty) args+=(--data-binary '') ;;
	chunked:*)
		stream=$(body_file "${body#chunked:}") || return 1
		args+=(-H 'Transfer-Encoding: chunked' -T -)
		;;
	nolength:*) args+=(-H 'Content-Length:' --data-binary "@$(body_file "${body#nolength:}")") ;;
	*) args+=(--data-binary "@$(body_file "$body")") ;;
	esac
}

# ask: sends the request of the row to the server; the answer goes to
# $work/$name.{head,body,status}.  curl fails on an answer it cannot read
# whole, which makes it a wrong answer.
ask() {
	curl -s --max-time "$ANSWER_SECONDS" -o "$work/$name.body" -D "$work/$name.head" \
	    -w '%{http_code}' "${args[@]}" "$url" > "$work/$name.status"
}

# answer_for ANSWER [SERVER=ANSWER...]: this server's answer of a row.
answer_for() {
	local answer=$1 pair
	shift
	for pair in "$@"; do
		[ "${pair%%=*}" = "$server" ] && answer=${pair#*=}
	done
	echo "$answer"
}

# expected_of ANSWER: the file an answer of the program is compared with
# (none for the server's own status).
expected_of() {
	case $1 in
	status:*) ;;
	case:*) case_answer "${1#case:}" ;;
	# curl writes the head of a HEAD answer as its body too.
	head) echo "$work/$name.head" ;;
	*)
		echo "table: unknown answer '$1'" >&2
		return 1
		;;
	esac
}

# wrong NAME ANSWER EXPECTED: empty when the answer in $work/NAME.* is
# ANSWER, otherwise what is wrong with it.  Shell builtins alone but for
# cmp: a row goes 20 times.
wrong() {
	local name=$1 answer=$2 expected=$3 status types='' line
	status=$(< "$work/$name.status")
	while IFS= read -r line; do
		line=${line%$'\r'}
		[[ ${line,,} == content-type:* ]] && types+=${types:+ }$line
	done < "$work/$name.head"
	if [[ $answer == status:* ]]; then
		[ "$status" = "${answer#status:}" ] || echo "HTTP status $status, not ${answer#status:}"
		[ "$types" != "$CONTENT_TYPE_SENT" ] || echo "the program answered"
		return
	fi
	[ "$status" = 200 ] || echo "HTTP status $status, not 200"
	[ "$types" = "$CONTENT_TYPE_SENT" ] || echo "Content-Type headers '$types'"
	cmp -s "$expected" "$work/$name.body" ||
		echo "body differs from ${answer}: $(diff "$expected" "$work/$name.body" | head -c 300)"
}

rows=0 sent=0
while read -r name times method type body answer overrides; do
	case $name in '' | '#'*) continue ;; esac
	# shellcheck disable=SC2086
	answer=$(answer_for "$answer" $overrides)
	expected=$(expected_of "$answer") || {
		fail "$name: unknown answer"
		continue
	}
	request "$method" "$type" "$body" || {
		fail "$name: cannot build the request"
		continue
	}
	# A row stops at its first wrong answer: one is a failure, and a server
	# that loses answers may also stall them.
	for n in $(seq "$times"); do
		: > "$work/$name.status"
		: > "$work/$name.head"
		: > "$work/$name.body"
		status=0
		if [ -n "$stream" ]; then
			pieces "$stream" | ask || status=$?
		else
			ask || status=$?
		fi
		if [ "$status" != 0 ]; then
			problem="curl failed with status $status"
		else
			problem=$(wrong "$name" "$answer" "$expected")
		fi
		[ -z "$problem" ] && continue
		fail "$name: answer $n of $times wrong ($answer): $problem"
		break
	done
	rows=$((rows + 1)) sent=$((sent + n))
done < "$HTTP_HERE/table"
echo "$server: $rows rows, $sent requests"
finish
