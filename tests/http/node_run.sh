#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one Node script of the HTTP tests (tests/http/node) with the npm
# packages that scripts/install-packages put beside it from its
# package-lock.json; the tests never fetch them.  Skips (77) where Node.js,
# the packages or, for the page test, Chromium are missing, and where the
# packages are not those of the lock file.
#
# usage: node_run.sh SCRIPT [ARGS...]
set -euo pipefail
source "$(dirname "$0")/tools.sh"

dir=$(cd "$(dirname "$0")/node" && pwd)
script=$1
shift
if ! tool_path node > /dev/null; then
	echo "SKIP: Node.js is not installed; the OpenAPI and page tests need Node.js 20" >&2
	exit 77
fi
if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-from-lock"; then
	echo "SKIP: the npm packages of $dir are missing or not those of its package-lock.json:" \
	    "run scripts/install-packages native" >&2
	exit 77
fi
if [ "$script" = page_check.mjs ]; then
	need_tool chromium chromium
	CHROMIUM=$(tool_path chromium)
	export CHROMIUM
fi
exec node "$dir/$script" "$@"
