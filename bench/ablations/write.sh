#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes bench/ablations/NAME.patch anew from the working tree's changes to
# the C and C++ files of src/ and platform/ against HEAD, keeping the
# description at the head of the old patch.
#
#   bench/ablations/write.sh NAME
#
# See bench/ablations/README.md for when and how.
set -euo pipefail
cd "$(dirname "$0")/../.."

name=${1:?usage: bench/ablations/write.sh NAME}
patch=bench/ablations/$name.patch
[ -f "$patch" ] || { echo "write.sh: no $patch; write its description first" >&2; exit 2; }

code=(':(glob)src/**/*.cpp' ':(glob)src/**/*.h' ':(glob)platform/**/*.c'
	':(glob)platform/**/*.h')
diff=$(git diff -U1 HEAD -- "${code[@]}")
[ -n "$diff" ] || { echo "write.sh: no change to the code of src/ or platform/" >&2; exit 2; }
description=$(sed '/^diff --git /,$d' "$patch")
printf '%s\n%s\n' "$description" "$diff" > "$patch"
files=$(git diff --name-only HEAD -- "${code[@]}" | xargs)
echo "wrote $patch from the changes to: $files"
echo "take them out of the tree again (and any merge conflict of git apply --3way with"
echo "them) with: git checkout HEAD -- $files"
