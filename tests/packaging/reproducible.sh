#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the same tree a second time, in another folder with the same
# options, packages it, and compares its packages with PACKAGES byte for
# byte (SOURCE_DATE_EPOCH from the Debian changelog, the same for both).
# A difference is shown: the package member, then the files inside it.
#
# usage: reproducible.sh SOURCE FOLDER PACKAGES CMAKE CPACK [CMAKE_OPTION...]
#   FOLDER   the second build folder (emptied first)
set -euo pipefail

source_dir=$1 folder=$2 packages=$3 cmake=$4 cpack=$5
shift 5

rm -rf "$folder"
if ! "$cmake" -S "$source_dir" -B "$folder/tree" -DBUILD_TESTING=OFF "$@" > "$folder.log" 2>&1 ||
	! "$cmake" --build "$folder/tree" -j2 >> "$folder.log" 2>&1 ||
	! "$cpack" --config "$folder/tree/CPackConfig.cmake" -B "$folder/packages" >> "$folder.log" 2>&1; then
	cat "$folder.log"
	exit 1
fi

# unpack DEB FOLDER: the members of a package, and each tarball's files.
unpack() {
	mkdir -p "$2" && (cd "$2" && ar x "$1")
	local member
	for member in "$2"/*.tar.*; do
		mkdir "$member.d" && tar -xf "$member" -C "$member.d"
	done
}

failed=0 count=0
for first in "$packages"/*.deb; do
	count=$((count + 1))
	name=${first##*/}
	second=$folder/packages/$name
	if [ ! -f "$second" ]; then
		echo "the second build made no $name"
		failed=1
		continue
	fi
	cmp -s "$first" "$second" && continue
	echo "$name differs between the two builds:"
	unpack "$first" "$folder/diff/$name/1"
	unpack "$second" "$folder/diff/$name/2"
	(cd "$folder/diff/$name" && diff -r 1 2 | head -20) || true
	for member in "$folder/diff/$name/1"/*.tar.*; do
		cmp -s "$member" "${member/\/1\//\/2\/}" ||
			tar -tvf "$member" | diff - <(tar -tvf "${member/\/1\//\/2\/}") | head -10
	done
	failed=1
done
if [ $count = 0 ]; then
	echo "no packages in $packages"
	failed=1
fi
[ $failed = 0 ] && echo "$count packages the same when built twice"
exit $failed
