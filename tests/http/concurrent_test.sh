#!/usr/bin/env bash
# 200 requests, 32 at a time, both methods in turn, each with a context of
# its own: every answer must be status 200 with the program's Content-Type
# and exactly the document for its own request, never another's.
#
# usage: concurrent_test.sh STATE
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

REQUESTS=200
AT_ONCE=32

url=$(endpoint_of "$1") || exit $?
# The request and the expected answer of request number $1.
request_of() {
	if (($1 % 2)); then
		printf '{"method":"getSupportedVersions","context":"req-%d"}' "$1"
	else
		printf '{"apiVersion":"0.1","method":"getAllMetadata","context":"req-%d"}' "$1"
	fi
}
expected_of() {
	local template=$EXPECTED/all_metadata_context.json
	(($1 % 2)) && template=$(case_answer versions-context)
	sed "s/^  \"context\": .*/  \"context\": \"req-$1\"/" "$template"
}

for n in $(seq "$REQUESTS"); do
	request_of "$n" > "$work/$n.request"
	expected_of "$n" > "$work/$n.expected"
done

seq "$REQUESTS" | xargs -P "$AT_ONCE" -I '{}' \
    curl -s --max-time 30 -o "$work/{}.body" -D "$work/{}.head" \
    -H 'Content-Type: application/json' --data-binary "@$work/{}.request" "$url"

wrong=0
for n in $(seq "$REQUESTS"); do
	status=$(sed -n 's/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' "$work/$n.head" 2> /dev/null | tr -d '\r')
	type=$(tr -d '\r' < "$work/$n.head" 2> /dev/null | grep -i '^content-type:')
	if [ "$status" != 200 ] || [ "$type" != "$CONTENT_TYPE_SENT" ] ||
	    ! cmp -s "$work/$n.expected" "$work/$n.body"; then
		wrong=$((wrong + 1))
		[ "$wrong" -le 5 ] && echo "request $n: status '$status', '$type'" &&
			diff -u "$work/$n.expected" "$work/$n.body" | head -12
	fi
done
echo "$REQUESTS requests, $AT_ONCE at a time: $((REQUESTS - wrong)) right, $wrong wrong"
[ "$wrong" -eq 0 ] || fail "concurrent: $wrong of $REQUESTS answers were wrong"
finish
