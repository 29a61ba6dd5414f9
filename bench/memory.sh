#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The peak resident set of one getAllMetadata request for each shape of
# metadata that costs the most memory per byte, at the build's metadata
# bound (docs/deployment.md).  Each shape fills the bound, except the one
# nested 2040 deep in 40 records, whose answer grows with the square of its
# depth.  Peaks come from /usr/bin/time -f %M, in KiB.
#
# usage: bench/memory.sh [BUILD_DIR [BOUND]]
#   BUILD_DIR  a build folder (default build/default); BOUND the metadata
#              bound in bytes (default: the build's VINDLE_METADATA_MAX_BYTES)
set -euo pipefail
build=${1:-build/default}
program=$build/src/vindle2.cgi
bound=${2:-$(sed -n 's/^VINDLE_METADATA_MAX_BYTES:[A-Z]*=//p' "$build/CMakeCache.txt")}
[ -x "$program" ] || {
	echo "bench/memory.sh: no program at $program" >&2
	exit 2
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# metadata SHAPE BOUND: the shape's metadata, at most BOUND bytes.
metadata() {
	python3 - "$1" "$2" << 'PY'
import sys
shape, bound = sys.argv[1], int(sys.argv[2])
def fill(record, closing="]", opening="["):
    parts, size, i = [], len(opening) + len(closing), 0
    while True:
        r = record(i)
        if size + len(r) + 1 > bound:
            break
        parts.append(r)
        size += len(r) + 1
        i += 1
    return opening + ",".join(parts) + closing
def deep(i, depth=2038):
    return '{"d%d":' % i + "[" * depth + "]" * depth + "}"
if shape == "empty-records":
    text = fill(lambda i: "{}")
elif shape == "empty-objects-in-one-record":
    text = fill(lambda i: "{}", "]}]", '[{"a":[')
elif shape == "empty-objects-6-deep-in-one-record":
    text = fill(lambda i: "{}", "]]]]]]}]", '[{"a":[[[[[[')
elif shape == "small-records":
    text = fill(lambda i: '{"a":%d}' % i)
elif shape == "one-record-many-keys":
    text = fill(lambda i: '"k%d":%d' % (i, i), "}]", "[{")
elif shape == "long-string":
    text = '[{"s":"' + "x" * (bound - 10) + '"}]'
elif shape == "deep-40-records":
    text = "[" + ",".join(deep(i) for i in range(40)) + "]"
elif shape == "deep-filling":
    text = fill(deep)
sys.stdout.write(text[:bound] if len(text) <= bound else "")
PY
}

# The request is its case's, which names the program's API version.
body=$(< "$(dirname "$0")/../tests/e2e/cases/metadata/body")
printf '%-36s %10s %10s %8s %12s\n' shape bytes peak_kib status answer_bytes
for shape in empty-records empty-objects-in-one-record empty-objects-6-deep-in-one-record \
	small-records one-record-many-keys long-string deep-40-records \
	deep-filling; do
	metadata "$shape" "$bound" > "$work/metadata.json"
	status=0
	env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=${#body} \
		ZV_LOG_STDERR=1 VINDLE_METADATA_FILE="$work/metadata.json" \
		/usr/bin/time -o "$work/peak" -f %M "$program" <<< "$body" > "$work/answer" \
		2> /dev/null || status=$?
	printf '%-36s %10d %10d %8d %12d\n' "$shape" "$(wc -c < "$work/metadata.json")" \
		"$(tail -n 1 "$work/peak")" "$status" "$(wc -c < "$work/answer")"
done
