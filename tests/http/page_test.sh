#!/usr/bin/env bash
# The page in Chromium against the two test servers (node/page_check.mjs).
#
# usage: page_test.sh BUILD_NODE_DIR GOOD_STATE BROKEN_STATE METADATA SCREENSHOT_DIR
set -euo pipefail
source "$(dirname "$0")/http_lib.sh"

node_dir=$1 metadata=$4 screenshots=$5
good=$(endpoint_of "$2") || exit $?
broken=$(endpoint_of "$3") || exit $?
bash "$HTTP_HERE/node_run.sh" "$node_dir" page_check.mjs "${good%cgi-bin/vindle2.cgi}" \
    "${broken%cgi-bin/vindle2.cgi}" "$metadata" "$screenshots"
