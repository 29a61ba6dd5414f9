#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a fuzzer's finding an end-to-end case: tests/e2e/cases/bad-NAME/
# with the request (and metadata) it holds.  Its expected output, status and
# log are written by hand once the fault is fixed, and so are the stand-in
# keys (tests/e2e/stand-in-reasons) of a request's answer that rests on one;
# a metadata finding's answer rests on libvindle reading the file.
#
# usage: to_case.sh fuzz_request|fuzz_metadata INPUT NAME
set -euo pipefail
target=$1 input=$2 name=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
case_dir=$root/tests/e2e/cases/bad-$name
mkdir "$case_dir"

case $target in
fuzz_request)
	# Three lines for the variables ("-": unset, "@": the body's length);
	# the case's env keeps only what differs from the defaults.
	header_bytes=$(head -n 3 "$input" | wc -c)
	mapfile -t -n 3 lines < <(head -n 3 "$input")
	names=(REQUEST_METHOD CONTENT_TYPE CONTENT_LENGTH)
	for i in 0 1 2; do
		value=${lines[i]-"-"}
		[ "$i" = 2 ] && [ "$value" = @ ] && value=@BODY_LENGTH@
		if [ "$value" = - ]; then
			echo "-${names[i]}"
		elif ! grep -qxF "${names[i]}=$value" "$root/tests/e2e/defaults"; then
			echo "${names[i]}=$value"
		fi
	done > "$case_dir/env"
	[ -s "$case_dir/env" ] || rm "$case_dir/env"
	tail -c +"$((header_bytes + 1))" "$input" > "$case_dir/body"
	cp "$root/data/metadata.json" "$case_dir/metadata.json"
	;;
fuzz_metadata)
	# The request fuzz_metadata sends: that case's.
	cp "$root/tests/e2e/cases/metadata-context/body" "$case_dir/body"
	cp "$input" "$case_dir/metadata.json"
	echo vindle-reads-file > "$case_dir/stand-in"
	;;
*)
	echo "to_case.sh: unknown target $target" >&2
	exit 2
	;;
esac
echo "$case_dir: add expected, status, log and stand-in keys once the answer is right"
