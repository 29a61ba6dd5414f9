#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of one build tree into FOLDER, for the package
# tests; what an earlier run left there goes first.
#
# usage: make_packages.sh CPACK CPACK_CONFIG FOLDER
set -euo pipefail

cpack=$1 config=$2 folder=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT

rm -rf "$folder"
if ! "$cpack" --config "$config" -B "$folder" > "$log" 2>&1; then
	cat "$log"
	exit 1
fi
ls "$folder"/*.deb
