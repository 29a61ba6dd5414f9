# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers of the HTTP tests, sourced by them: reach a server that server.sh
# started, send one request with curl and check the answer as a client sees
# it.  A test that finds no server skips (77): its tools are missing.
HTTP_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$HTTP_HERE/tools.sh"
# The end-to-end cases: the requests the HTTP tests send, the answers they
# expect and the metadata the servers serve.
export CASES=$HTTP_HERE/../e2e/cases
# The Content-Type header every answer carries, as the versions case's
# head pins it.
CONTENT_TYPE_SENT=$(head -n 1 "$CASES/versions/expected")
failures=0
work=$(mktemp -d)
own_servers=()
clean_up() {
	local state
	for state in "${own_servers[@]}"; do
		bash "$HTTP_HERE/server.sh" stop "$state" || true
	done
	rm -rf "$work"
}
trap clean_up EXIT

# start_own_server SERVER STATE PROGRAM METADATA [NAME=VALUE...]: a server
# of this test alone, stopped when the test ends however it ends.  Status 77
# when the server is missing.
start_own_server() {
	own_servers+=("$2")
	bash "$HTTP_HERE/server.sh" start "$@"
}

# case_answer NAME: a file holding the answer of end-to-end case NAME as a
# client gets it over HTTP: the case's expected output without its head.
case_answer() {
	local file=$work/case-$1.answer
	[ -f "$file" ] || tail -n +3 "$CASES/$1/expected" > "$file"
	echo "$file"
}

# with_context NAME CONTEXT: the body and the answer of end-to-end case NAME
# with CONTEXT (letters, digits, - and @) as their context in place of the
# case's own, in $work/NAME.CONTEXT.{body,answer}; prints the path without
# .body.  Fails when the case has no context to replace: a test that gives
# each request a context of its own tells the answers apart by it.
with_context() {
	local name=$1 context=$2 member='"context":"([^"\\]|\\.)*"'
	local file=$work/$name.$context
	sed -E "s/$member/\"context\":\"$context\"/" "$CASES/$name/body" > "$file.body"
	tail -n +3 "$CASES/$name/expected" |
		sed "s/^  \"context\": .*/  \"context\": \"$context\"/" > "$file.answer"
	if ! grep -qF "\"context\":\"$context\"" "$file.body" ||
	    ! grep -qx "  \"context\": \"$context\"" "$file.answer"; then
		echo "case $name has no context to replace" >&2
		return 1
	fi
	echo "$file"
}

# answer_without_context NAME: a file holding the answer of end-to-end case
# NAME to its request without the context: the answer without its context
# member.  Fails when the answer has none.
answer_without_context() {
	local file=$work/case-$1.without-context
	tail -n +3 "$CASES/$1/expected" | awk '
		/^  "context": / { sub(/,$/, "", held); dropped = 1; next }
		NR > 1 { print held }
		{ held = $0 }
		END { print held; exit !dropped }' > "$file" || {
		echo "case $1 has no context in its answer" >&2
		return 1
	}
	echo "$file"
}

# The endpoint of the server whose state folder is $1.
endpoint_of() {
	if ! [ -f "$1/port" ]; then
		echo "SKIP: no server in $1 (server.sh skipped: the server or curl is missing)" >&2
		exit 77
	fi
	echo "http://127.0.0.1:$(cat "$1/port")/cgi-bin/vindle2.cgi"
}

fail() {
	echo "FAIL $*"
	failures=$((failures + 1))
}

# send NAME URL CURL_ARGS...: the answer goes to $work/NAME.{head,body,status};
# curl gives up after SEND_SECONDS.
SEND_SECONDS=20
send() {
	local name=$1 url=$2
	shift 2
	curl -s --max-time "$SEND_SECONDS" -o "$work/$name.body" -D "$work/$name.head" \
	    -w '%{http_code}' "$@" "$url" > "$work/$name.status" ||
		fail "$name: curl failed with status $?"
}

# The answer's status and its Content-Type headers, one a line, without CR.
status_of() { cat "$work/$1.status"; }
content_types_of() { tr -d '\r' < "$work/$1.head" | grep -i '^content-type:' || true; }

# expect_head NAME: status 200 and the program's one Content-Type header.
expect_head() {
	local name=$1
	[ "$(status_of "$name")" = 200 ] || fail "$name: HTTP status $(status_of "$name"), not 200"
	[ "$(content_types_of "$name")" = "$CONTENT_TYPE_SENT" ] ||
		fail "$name: Content-Type headers '$(content_types_of "$name" | xargs)'"
}

# expect_answer NAME EXPECTED_FILE: the head, then the body byte for byte.
expect_answer() {
	local name=$1 expected=$2
	expect_head "$name"
	if ! cmp -s "$expected" "$work/$name.body"; then
		fail "$name: body differs from $expected"
		diff -u "$expected" "$work/$name.body" | head -30
	fi
}

finish() {
	if [ "$failures" -gt 0 ]; then
		echo "$failures check(s) failed"
		exit 1
	fi
	echo "all checks passed"
}
