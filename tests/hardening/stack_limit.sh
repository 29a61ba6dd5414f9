#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Deep texts at a small stack limit.  The parser and the serialiser take
# stack for each level of nesting; with a soft RLIMIT_STACK of 64 KiB and a
# hard one unlimited the program raises its limit and answers every request
# as it does at the usual limit; with 64 KiB soft and hard it answers as
# usual or refuses what its stack cannot take (the body as one nested too
# deep, the metadata as metadata it cannot read), and never ends by a
# signal.  Each row is compared with the same request at the limit this
# test was started with.  Native only: an emulator's guest stack does not
# follow RLIMIT_STACK.
#
# usage: stack_limit.sh PROGRAM CASES_DIR
set -u
program=$1
cases=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# nested N OPEN CLOSE: N levels of the brackets.
nested() { printf "%$1s" | tr ' ' "$2"; printf "%$1s" | tr ' ' "$3"; }

versions='{"method":"getSupportedVersions","x":'
metadata_request='{"apiVersion":"0.1","method":"getAllMetadata"}'
# write_request NAME KIND DEPTH: the body (and metadata) of one row.
write_request() {
	local dir=$work/$1
	mkdir -p "$dir"
	case $2 in
	arrays) nested "$3" '[' ']' > "$dir/body" ;;
	in-request) { printf %s "$versions"; nested $(($3 - 1)) '[' ']'; printf '}'; } > "$dir/body" ;;
	in-string)
		# Brackets in a string, an escaped quote among them, nest nothing.
		{ printf '%s"\\"' "$versions"; nested "$3" '[' '{'; printf '"}'; } > "$dir/body"
		;;
	metadata)
		printf %s "$metadata_request" > "$dir/body"
		{ printf '[{"a":'; nested $(($3 - 2)) '[' ']'; printf '}]'; } > "$dir/metadata.json"
		;;
	esac
}

# run NAME SOFT HARD OUT: the exit status of the row's request at the limits
# (KiB or unlimited; "-" keeps this test's own).
run() {
	local dir=$work/$1 limits=()
	[ "$2" = - ] || limits=(prlimit "--stack=$2:$3")
	"${limits[@]}" env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json \
		CONTENT_LENGTH="$(wc -c < "$dir/body")" ZV_LOG_STDERR=1 \
		VINDLE_METADATA_FILE="$dir/metadata.json" "$program" < "$dir/body" > "$4" 2> /dev/null
}

# refusal KIND: the answer of a refused row, as the case of the same refusal
# at the usual limit pins it.
refusal() {
	case $1 in
	metadata) cat "$cases/metadata-file-missing/expected" ;;
	*) cat "$cases/bad-request-nested-too-deep/expected" ;;
	esac
}

kib=1024
# kind depth soft hard: hard "unlimited" must answer as usual, a hard limit
# of 64 KiB may refuse instead.
rows=(
	"in-request 2048 $((64 * kib)) unlimited"
	"arrays 2049 $((64 * kib)) unlimited"
	"metadata 2040 $((64 * kib)) unlimited"
	"in-request 100 $((64 * kib)) $((64 * kib))"
	"in-request 2048 $((64 * kib)) $((64 * kib))"
	"arrays 3000 $((64 * kib)) $((64 * kib))"
	"in-string 3000 $((64 * kib)) $((64 * kib))"
	"metadata 40 $((64 * kib)) $((64 * kib))"
	"metadata 2040 $((64 * kib)) $((64 * kib))"
)
failed=0
for row in "${rows[@]}"; do
	read -r kind depth soft hard <<< "$row"
	name=$kind-$depth-$hard
	write_request "$name" "$kind" "$depth"
	run "$name" - - "$work/$name/usual"
	usual=$?
	run "$name" "$soft" "$hard" "$work/$name/small"
	status=$?
	refusal "$kind" > "$work/$name/refused"
	if [ "$status" -ge 128 ]; then
		echo "$row: ended by signal $((status - 128))"
		failed=1
	elif [ "$status" = "$usual" ] && cmp -s "$work/$name/usual" "$work/$name/small"; then
		continue
	elif [ "$hard" != unlimited ] && [ "$status" = 1 ] &&
		cmp -s "$work/$name/refused" "$work/$name/small"; then
		continue
	else
		echo "$row: status $status (usual $usual), answer differs:"
		head -c 300 "$work/$name/small"
		failed=1
	fi
done
# A row that fits the small stack is answered as usual, not refused.
for name in in-request-100-$((64 * kib)) in-string-3000-$((64 * kib)) metadata-40-$((64 * kib)); do
	cmp -s "$work/$name/usual" "$work/$name/small" || {
		echo "$name: refused, though its nesting fits the stack"
		failed=1
	}
done
exit $failed
