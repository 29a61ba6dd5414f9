#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docs/openapi.yaml against a real OpenAPI validator, and real answers
# against its schemas: the expected output of every end-to-end case, which
# holds every answer the HTTP tests expect, every error code and the fallback
# body.
#
# usage: openapi_test.sh OPENAPI_FILE E2E_CASES_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
openapi=$1 cases=$2

bash "$here/node_run.sh" openapi_check.mjs "$openapi" "$cases"
