#!/usr/bin/env bash
# docs/openapi.yaml against a real OpenAPI validator, and real answers
# against its schemas: the documents the HTTP tests expect, and the expected
# output of every end-to-end case, which holds every error code and the
# fallback body.
#
# usage: openapi_test.sh BUILD_NODE_DIR OPENAPI_FILE E2E_CASES_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
node_dir=$1 openapi=$2 cases=$3

bash "$here/node_run.sh" "$node_dir" openapi_check.mjs "$openapi" "$here/expected" \
    --cases "$cases"
