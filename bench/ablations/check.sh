#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that one code ablation of the bench still applies to the source as
# it is; scripts/bench stops at one that does not.
#
# usage: check.sh GIT SOURCE_DIR PATCH
#   GIT  the git program, empty when there is none (the check is skipped)
set -euo pipefail

git=$1
source_dir=$2
patch=$3
name=$(basename "$patch" .patch)

if [ -z "$git" ] || [ "$git" = GIT_EXECUTABLE-NOTFOUND ]; then
	echo "no git: the ablation $name is not checked"
	exit 77
fi
cd "$source_dir"
# From a folder inside some other work tree, git apply would take paths as
# relative to that tree and skip the files outside the folder: the ceiling
# keeps it to this folder.
if out=$(GIT_CEILING_DIRECTORIES=$(dirname "$PWD") "$git" apply --check -v "$patch" 2>&1) &&
	! grep -q '^Skipped patch' <<< "$out"; then
	echo "bench/ablations/$name.patch applies"
	exit 0
fi
cat <<END
bench/ablations/$name.patch no longer applies to the source, so scripts/bench
cannot build the ablation '$name':

$out

The patch says what it takes out:

$(sed '/^diff --git /,$d' "$patch")

Write it anew for the source as it is now (bench/ablations/README.md):
    git apply --3way bench/ablations/$name.patch    # then mend the conflicts by hand
    bench/ablations/write.sh $name                  # says how to restore the files
END
exit 1
