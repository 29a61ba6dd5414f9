#!/usr/bin/env bash
# Runs the program once per refusal it knows, the way a web server does, and
# writes each answer body (the head stripped) to OUT_DIR/<name>.json, so that
# every error code and the fallback body can be checked against the OpenAPI
# schemas.
#
# usage: answers.sh PROGRAM OUT_DIR
set -euo pipefail

program=$1 out=$2
mkdir -p "$out"

# answer NAME BODY [NAME=VALUE...]: POST with application/json unless the
# variables given say otherwise.
answer() {
	local name=$1 body=$2
	shift 2
	printf '%s' "$body" | env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json \
	    CONTENT_LENGTH="$(printf '%s' "$body" | wc -c)" ZV_LOG_STDERR=1 "$@" "$program" \
	    2>> "$out/log.txt" | tail -n +3 > "$out/$name.json" || true
}

answer unsupported_api_version '{"apiVersion":"0.2","method":"getAllMetadata"}'
answer json_syntax '{"method":'
answer unsupported_method '{"method":"getallmetadata"}'
answer invalid_parameter '{"method":"getSupportedVersions","context":null}'
answer missing_api_version '{"method":"getAllMetadata"}'
answer parameter_not_allowed '{"apiVersion":"0.1","method":"getSupportedVersions"}'
echo '[]' > "$out/empty-metadata.txt"
answer empty_metadata '{"apiVersion":"0.1","method":"getAllMetadata","context":""}' \
    VINDLE_METADATA_FILE="$out/empty-metadata.txt"
answer fallback '{}' CONTENT_LENGTH=$'\xff'
