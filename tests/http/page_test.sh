#!/usr/bin/env bash
# The page in Chromium against the two test servers (node/page_check.mjs).
#
# usage: page_test.sh GOOD_STATE BROKEN_STATE METADATA SCREENSHOT_DIR
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

metadata=$3 screenshots=$4
good=$(endpoint_of "$1") || exit $?
broken=$(endpoint_of "$2") || exit $?
bash "$HTTP_HERE/node_run.sh" page_check.mjs "${good%cgi-bin/vindle2.cgi}" \
    "${broken%cgi-bin/vindle2.cgi}" "$metadata" "$screenshots"
