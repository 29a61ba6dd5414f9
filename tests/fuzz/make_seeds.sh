#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the seed inputs of both fuzz targets into OUT/request and
# OUT/metadata: the JSON parsing suite as request bodies and as metadata
# texts, the end-to-end cases' requests and metadata files, and the sample
# metadata.
#
# usage: make_seeds.sh OUT RUNNER
#   RUNNER  case_runner, the reader of the cases (tests/e2e/README.md)
set -euo pipefail
out=$1 runner=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
rm -rf "$out"
mkdir -p "$out/request" "$out/metadata"

# A request input: three lines for the variables ("-": unset, "@": the
# body's length), then the body.
for file in "$here"/seeds/JSONTestSuite/*.json; do
	name=$(basename "$file")
	{ printf 'POST\napplication/json\n@\n'; cat "$file"; } > "$out/request/$name"
	cp "$file" "$out/metadata/$name"
done
cp "$root/data/metadata.json" "$out/metadata/sample.json"

for case_dir in "$root"/tests/e2e/cases/*/; do
	name=$(basename "$case_dir")
	if [ -f "$case_dir/metadata.json" ]; then
		cp "$case_dir/metadata.json" "$out/metadata/$name.json"
	fi
	"$runner" --env-of "${case_dir%/}" "$out/scratch" > "$out/env"
	header=
	for variable in REQUEST_METHOD CONTENT_TYPE CONTENT_LENGTH; do
		value=$(grep -a -m1 "^$variable=" "$out/env" | cut -d= -f2-) || value=-
		header+=$value$'\n'
	done
	{
		printf %s "$header"
		if [ -f "$case_dir/body" ]; then cat "$case_dir/body"; fi
	} > "$out/request/$name"
done
rm -f "$out/env"
