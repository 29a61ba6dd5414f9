#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian, Debian's package checker, on the three packages of one
# build tree: any error, warning or information it reports fails the test.
# What lintian is told to overlook is in each package's overrides
# (/usr/share/lintian/overrides/<package>), every one after a comment that
# gives its reason; an override without one fails the test too.
#
# usage: lintian.sh LINTIAN PACKAGES ARCH VERSION
#   LINTIAN   the lintian program (empty or *-NOTFOUND: not installed)
#   PACKAGES  the folder the packages were built into (make_packages.sh)
set -euo pipefail

lintian=$1 packages=$2 arch=$3 version=$4

if [ -z "$lintian" ] || [[ $lintian == *-NOTFOUND ]]; then
	echo "lintian is not installed (apt-get install lintian)"
	exit 1
fi

failed=0
debs=()
for package in vindle2 libvindle-platform1 libvindle-platform-dev; do
	deb=$packages/${package}_$version-1_$arch.deb
	if [ ! -f "$deb" ]; then
		echo "no package $deb"
		failed=1
		continue
	fi
	debs+=("$deb")
	# An override line must follow a comment (or another override that
	# shares its comment).
	overrides=$(dpkg-deb --fsys-tarfile "$deb" |
		tar -xO "./usr/share/lintian/overrides/$package" 2> /dev/null) || true
	awk -v package="$package" '
		/^#/ { reason = 1; next }
		/^[ \t]*$/ { reason = 0; next }
		!reason { print package ": override without its reason: " $0; bad = 1 }
		END { exit bad }' <<< "$overrides" || failed=1
done

[ ${#debs[@]} -gt 0 ] || exit 1
# The same checks on every machine: no user or site lintianrc, Debian's own
# profile whatever distribution runs the test.  -I shows information tags,
# which --fail-on then counts as failures too.
if ! "$lintian" --no-cfg --profile debian --display-info \
	--fail-on error,warning,info "${debs[@]}"; then
	echo "lintian reports the tags above"
	failed=1
fi

[ $failed = 0 ] && echo "$arch: lintian reports nothing on ${debs[*]##*/}"
exit $failed
