#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The metadata file the program reads when none is named: an installed tree,
# in a private mount namespace whose DATADIR/vindle is the staged one, runs
# a case that asks for the sample metadata twice: VINDLE_METADATA_FILE unset,
# and set but empty.  Exit status 77 (a skip) where no such namespace can be
# made.
#
# usage: default_metadata.sh RUNNER BUILD_DIR DATADIR CASE_DIR [EMULATOR...]
#   RUNNER    case_runner (README.md beside this script), run after EMULATOR
#   DATADIR   the configured data folder, where the default file lies under
#             vindle/metadata.json
set -u

runner=$1 build=$2 datadir=$3 case_dir=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A mount namespace of this script's own (a user namespace's for a user who
# is not root).
in_namespace=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] ||
	in_namespace=(unshare --user --map-root-user --mount --propagation private)
if ! "${in_namespace[@]}" true 2> /dev/null; then
	echo "SKIP: no private mount namespace here: the default metadata path cannot be staged"
	exit 77
fi
if ! cmake --install "$build" --prefix "$work/stage" > "$work/install.log"; then
	cat "$work/install.log"
	exit 1
fi
program=$(find "$work/stage" -name vindle2.cgi -type f)
libdir=$(dirname "$(find "$work/stage" -name libvindle.so.1 | head -n 1)")
staged=$work/stage/share/vindle

# In the namespace, DATADIR/vindle is the staged folder: bound over the real
# one, or placed on a scratch file system over the nearest folder there is.
# shellcheck disable=SC2016
stage_default='
	target=$1 staged=$2
	shift 2
	top=$target
	while [ ! -d "$top" ]; do top=$(dirname "$top"); done
	if [ "$top" != "$target" ]; then
		mount -t tmpfs scratch "$top" && mkdir -p "$target" || exit 125
	fi
	mount --bind "$staged" "$target" || exit 125
	exec "$@"'

failed=0
for unset_or_empty in -VINDLE_METADATA_FILE VINDLE_METADATA_FILE=; do
	echo "--- with env $unset_or_empty"
	"${in_namespace[@]}" bash -c "$stage_default" _ "$datadir/vindle" "$staged" \
		"$@" "$runner" --verbose --env "$unset_or_empty" --libdir "$libdir" "$case_dir" -- \
		"$@" "$program" || failed=1
done
exit $failed
