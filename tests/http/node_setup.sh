#!/usr/bin/env bash
# Puts the Node tools of the HTTP tests into the build tree: the scripts of
# tests/http/node and the npm packages pinned by its package-lock.json
# (npm ci, only when the lock file changed since the last install).
#
# usage: node_setup.sh SOURCE_NODE_DIR BUILD_NODE_DIR
set -euo pipefail
source "$(dirname "$0")/tools.sh"

source=$1 target=$2
for tool in node npm; do
	if ! tool_path "$tool" > /dev/null; then
		echo "SKIP: $tool is not installed; the OpenAPI and page tests need Node.js 20 and npm" >&2
		exit 77
	fi
done
mkdir -p "$target"
cp "$source"/package.json "$source"/package-lock.json "$source"/*.mjs "$target"/
stamp=$target/node_modules/.installed-from-lock
if [ -f "$stamp" ] && cmp -s "$stamp" "$target/package-lock.json"; then
	echo "npm packages are up to date in $target"
	exit 0
fi
cd "$target"
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
