#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 200 requests, 32 at a time, both methods in turn (the requests of the
# cases versions-context and metadata-context), each with a context of its
# own: every answer must be status 200 with the program's Content-Type and
# exactly the document for its own request, never another's.
#
# usage: concurrent_test.sh STATE
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

REQUESTS=200
AT_ONCE=32

url=$(endpoint_of "$1") || exit $?
# Request number N is that of the case versions-context when N is odd, of
# metadata-context when even, with the context req-N; so is its answer.
templates=()
for name in metadata-context versions-context; do
	template=$(with_context "$name" @N@) || {
		fail "no requests with contexts of their own"
		finish
	}
	templates+=("$template")
done
for n in $(seq "$REQUESTS"); do
	template=${templates[n % 2]}
	sed "s/@N@/req-$n/" "$template.body" > "$work/$n.request"
	sed "s/@N@/req-$n/" "$template.answer" > "$work/$n.expected"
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
