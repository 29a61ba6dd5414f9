#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a tree configured as a firmware build may configure it: absolute
# library and program folders (CMAKE_INSTALL_LIBDIR=/usr/lib64,
# VINDLE_CGI_BIN_DIR=/www/cgi-bin), tests off.  The whole install must put
# each file where those folders say, with .pc files naming them, and no
# Debian-only file (copyright, changelog, lintian overrides: those are the
# packages' own); the install of the component program must hold the
# program alone.
#
# usage: install_layout.sh SOURCE FOLDER CMAKE [CMAKE_OPTION...]
#   FOLDER   this test's own folder (emptied first)
set -euo pipefail

source_dir=$1 folder=$2 cmake=$3
shift 3
rm -rf "$folder"
mkdir -p "$folder"
log=$folder/log
source "$(dirname "$0")/expect.sh"

if ! "$cmake" -S "$source_dir" -B "$folder/tree" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	-DCMAKE_INSTALL_LIBDIR=/usr/lib64 -DVINDLE_CGI_BIN_DIR=/www/cgi-bin "$@" > "$log" 2>&1 ||
	! "$cmake" --build "$folder/tree" -j2 >> "$log" 2>&1 ||
	! DESTDIR=$folder/whole "$cmake" --install "$folder/tree" >> "$log" 2>&1 ||
	! DESTDIR=$folder/program "$cmake" --install "$folder/tree" --component program >> "$log" 2>&1; then
	cat "$log"
	exit 1
fi
files() { (cd "$1" && find . ! -type d | sed 's,^\.,,' | sort); }

wanted=(/www/cgi-bin/vindle2.cgi /usr/share/vindle/metadata.json)
for name in cgiparser vindle zvlog; do
	wanted+=("/usr/include/$name.h" "/usr/lib64/lib$name.so" "/usr/lib64/lib$name.so.1"
		"/usr/lib64/lib$name.so.1.0.0" "/usr/lib64/pkgconfig/$name.pc")
done
expect "files" "the whole install" "$(files "$folder/whole")" "$(printf '%s\n' "${wanted[@]}" | sort)"
expect "files" "the install of the component program" "$(files "$folder/program")" \
	/www/cgi-bin/vindle2.cgi
for name in cgiparser vindle zvlog; do
	pc=$folder/whole/usr/lib64/pkgconfig/$name.pc
	[ -f "$pc" ] || continue
	for variable in libdir:/usr/lib64 includedir:/usr/include; do
		expect "${variable%%:*}" "$name.pc" \
			"$(PKG_CONFIG_PATH=${pc%/*} pkg-config --variable="${variable%%:*}" "$name")" \
			"${variable#*:}"
	done
done
exit $failed
