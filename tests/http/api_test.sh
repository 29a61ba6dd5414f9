#!/usr/bin/env bash
# What a client of lighttpd sees, one request after the other: HTTP status
# 200, the program's Content-Type header and the exact document, for both
# methods, the HTTP-level refusals, the length limit, a body the CGI library
# refuses, chunked bodies and broken metadata.
#
# usage: api_test.sh GOOD_STATE BROKEN_STATE
#   the state folders of two servers (server.sh): one with the test metadata,
#   one whose metadata file is not JSON.
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

url=$(endpoint_of "$1") || exit $?
broken_url=$(endpoint_of "$2") || exit $?
broken_log=$2/lighttpd.log
JSON=(-H 'Content-Type: application/json')

# A request document padded with blanks to exactly $1 bytes.
padded_request() {
	local document='{"method":"getSupportedVersions"}'
	printf '%s%*s' "$document" $(($1 - ${#document})) ''
}
padded_request 10240 > "$work/10240.json"
padded_request 10241 > "$work/10241.json"
padded_request 70000 > "$work/70000.json"

# Both methods, with and without a context.
send versions "$url" "${JSON[@]}" -d '{"method":"getSupportedVersions"}'
expect_answer versions "$EXPECTED/supported_versions.json"
send versions_context "$url" "${JSON[@]}" \
    --data-binary '{"method":"getSupportedVersions","context":"page 1/2 \"Zoë\""}'
expect_answer versions_context "$EXPECTED/supported_versions_context.json"
send metadata "$url" "${JSON[@]}" -d '{"apiVersion":"0.1","method":"getAllMetadata"}'
expect_answer metadata "$EXPECTED/all_metadata.json"
send metadata_context "$url" "${JSON[@]}" \
    -d '{"apiVersion":"0.1","method":"getAllMetadata","context":"ctx-1"}'
expect_answer metadata_context "$EXPECTED/all_metadata_context.json"

# Every method but POST reaches the program, which refuses it.
send get "$url"
expect_answer get "$EXPECTED/error_request_type.json"
for method in PUT DELETE PATCH OPTIONS; do
	send "$method" "$url" -X "$method" "${JSON[@]}" -d '{"method":"getSupportedVersions"}'
	expect_answer "$method" "$EXPECTED/error_request_type.json"
done
# HEAD: the same head; lighttpd sends no body.
send head "$url" --head
expect_head head

# The content type must be application/json exactly.
send charset "$url" -H 'Content-Type: application/json; charset=utf-8' \
    -d '{"method":"getSupportedVersions"}'
expect_answer charset "$EXPECTED/error_content_type.json"
send own_charset "$url" -H 'Content-Type: application/json;charset=utf8' \
    -d '{"method":"getSupportedVersions"}'
expect_answer own_charset "$EXPECTED/error_content_type.json"
send form "$url" -d '{"method":"getSupportedVersions"}'
expect_answer form "$EXPECTED/error_content_type.json"

# The limit: 10240 bytes pass, 10241 reach the program and are refused;
# past 64 KiB lighttpd itself refuses with 413 and the program never runs.
send length_10240 "$url" "${JSON[@]}" --data-binary "@$work/10240.json"
expect_answer length_10240 "$EXPECTED/supported_versions.json"
send length_10241 "$url" "${JSON[@]}" --data-binary "@$work/10241.json"
expect_answer length_10241 "$EXPECTED/error_length_10241.json"
send length_70000 "$url" "${JSON[@]}" --data-binary "@$work/70000.json"
[ "$(status_of length_70000)" = 413 ] ||
	fail "length_70000: HTTP status $(status_of length_70000), expected lighttpd's 413"

# A NUL byte in the body: the CGI library refuses to capture it.
printf '{"method":"getSupportedVersions"}\0' > "$work/nul.json"
send nul "$url" "${JSON[@]}" --data-binary "@$work/nul.json"
expect_answer nul "$EXPECTED/error_capture.json"

# Chunked bodies, streamed in pieces: lighttpd reads them to the end and
# gives the program their length.
pieces() {
	local piece
	for piece in "$@"; do
		printf '%s' "$piece"
		sleep 0.1
	done
}
send chunked "$url" "${JSON[@]}" -X POST -T - --trace-ascii "$work/chunked.trace" \
    < <(pieces '{"apiVersion":"0.1",' '"method":"getAllMetadata",' '"context":"ctx-1"}')
expect_answer chunked "$EXPECTED/all_metadata_context.json"
grep -q 'Transfer-Encoding: chunked' "$work/chunked.trace" || fail "chunked: curl sent no chunked body"
send chunked_10241 "$url" "${JSON[@]}" -X POST -T - -H 'Transfer-Encoding: chunked' \
    < "$work/10241.json"
expect_answer chunked_10241 "$EXPECTED/error_length_10241.json"

# Metadata that is not JSON: the 1100 document, and the log line on
# lighttpd's standard error.
send broken "$broken_url" "${JSON[@]}" -d '{"apiVersion":"0.1","method":"getAllMetadata"}'
expect_answer broken "$EXPECTED/error_metadata.json"
grep -qx 'The received metadata is not JSON compatible' "$broken_log" ||
	fail "broken: the log line is not in $broken_log"

finish
