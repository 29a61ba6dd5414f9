#!/usr/bin/env bash
# docs/openapi.yaml against a real OpenAPI validator, and real answers
# against its schemas: the documents the HTTP tests expect, one answer per
# error code and the fallback body from the program itself, and the
# expected output of every end-to-end case.
#
# usage: openapi_test.sh BUILD_NODE_DIR PROGRAM OPENAPI_FILE E2E_CASES_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
node_dir=$1 program=$2 openapi=$3 cases=$4
answers=$(mktemp -d)
trap 'rm -rf "$answers"' EXIT

bash "$here/answers.sh" "$program" "$answers"
bash "$here/node_run.sh" "$node_dir" openapi_check.mjs "$openapi" \
    "$here/expected" "$answers" --cases "$cases"
