#!/usr/bin/env bash
# Runs one Node script of the HTTP tests from the build tree, where
# node_setup.sh put it with its packages; skips (77) where Node.js, the
# packages or, for the page test, Chromium are missing.
#
# usage: node_run.sh BUILD_NODE_DIR SCRIPT [ARGS...]
set -euo pipefail
source "$(dirname "$0")/tools.sh"

dir=$1 script=$2
shift 2
if ! tool_path node > /dev/null || ! [ -d "$dir/node_modules" ]; then
	echo "SKIP: Node.js or the npm packages are missing (see http.node.setup)" >&2
	exit 77
fi
if [ "$script" = page_check.mjs ]; then
	need_tool chromium chromium
	CHROMIUM=$(tool_path chromium)
	export CHROMIUM
fi
exec node "$dir/$script" "$@"
