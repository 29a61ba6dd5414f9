#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page in Chromium against the two test servers (node/page_check.mjs):
# each serves the metadata of one end-to-end case, whose answer the page must
# show, beside the versions of the case versions.
#
# usage: page_test.sh GOOD_STATE BROKEN_STATE GOOD_CASE BROKEN_CASE SCREENSHOT_DIR
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

good_case=$3 broken_case=$4 screenshots=$5
good=$(endpoint_of "$1") || exit $?
broken=$(endpoint_of "$2") || exit $?
bash "$HTTP_HERE/node_run.sh" page_check.mjs "${good%cgi-bin/vindle2.cgi}" \
    "${broken%cgi-bin/vindle2.cgi}" "$CASES/versions" "$good_case" "$broken_case" "$screenshots"
