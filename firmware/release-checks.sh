# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What every firmware/SYSTEM/release-form checks before it writes its tree
# in release form, sourced by each: the address, the version, the tarball
# and the folder it writes into.
#
#   check_release BASE_URL VERSION TARBALL DEST
#
# Stops the hook (exit 1, the reason on standard error) at the first that
# does not hold; otherwise sets base_url (without a trailing /), version,
# tarball, dest and sha256, the tarball's.

release_refused() {
	echo "release-form: $*" >&2
	exit 1
}

check_release() {
	base_url=${1%/} version=$2 tarball=$3 dest=$4
	local top=vindle2-$2 listing tree_version

	# The address goes into three build systems' recipes as it is: after the
	# scheme, only the plain characters none of them reads as a quote, a
	# variable, a command, a comment or a separator (scripts/release's own).
	[[ $base_url =~ ^[a-z][a-z0-9+.-]*://[A-Za-z0-9._~:/@%+=,-]+$ ]] ||
		release_refused "'$1' is not an address to fetch from (scheme://host/path)"
	[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
		release_refused "'$version' is not a version (MAJOR.MINOR.PATCH)"
	[ -f "$tarball" ] || release_refused "no tarball $tarball"
	[ "$(basename "$tarball")" = "$top.tar.gz" ] ||
		release_refused "$tarball is not named $top.tar.gz, the name the recipes fetch"
	# The recipes unpack it as vindle2-VERSION, the top folder of its files.
	listing=$(tar -tzf "$tarball" 2> /dev/null) || release_refused "$tarball is not a gzip tarball"
	if grep -qv "^$top/" <<< "$listing"; then
		release_refused "$tarball holds files outside $top/"
	fi
	# ... and build the version its tree says it is.
	tree_version=$({ tar -xOzf "$tarball" "$top/CMakeLists.txt" 2> /dev/null || true; } |
		sed -n 's/^project(vindle2 VERSION \([0-9.]*\).*/\1/p')
	[ "$tree_version" = "$version" ] ||
		release_refused "$tarball holds version '${tree_version:-none}', not $version"
	if [ -e "$dest" ] && [ -n "$(ls -A "$dest")" ]; then
		release_refused "$dest is not empty"
	fi
	# shellcheck disable=SC2034 # the hook's
	sha256=$(sha256sum < "$tarball" | cut -d' ' -f1)
}
