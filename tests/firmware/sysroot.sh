#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the AArch64 sysroot the firmware tests build against: the files of
# the installed arm64 packages the program needs (GLib's and Jansson's
# development packages, the C library's and every arm64 package they
# depend on), copied as dpkg -L lists them.  Nothing is downloaded.  The
# C++ runtime and the compiler's own files come with the cross compiler.
#
# usage: sysroot.sh FOLDER
set -euo pipefail

folder=$1
roots=(libglib2.0-dev libjansson-dev libc6-dev libstdc++6)

# The arm64 packages that ROOTS need, each once: the Depends and Pre-Depends
# of each, followed while they name an installed arm64 package (the others
# are the host's tools or architecture-independent).
declare -A seen=()
queue=("${roots[@]}")
while [ ${#queue[@]} -gt 0 ]; do
	package=${queue[0]}
	queue=("${queue[@]:1}")
	[ -n "${seen[$package]+set}" ] && continue
	if ! dpkg-query -W -f='${Status}' "$package:arm64" 2> /dev/null | grep -q 'ok installed'; then
		continue
	fi
	seen[$package]=1
	depends=$(dpkg-query -W -f='${Depends}, ${Pre-Depends}' "$package:arm64")
	while read -r name; do
		[ -n "$name" ] && queue+=("$name")
	done < <(sed -E 's/[,|]/\n/g' <<< "$depends" | sed -E 's/^ *//; s/[ :(].*//')
done
for package in "${roots[@]}"; do
	if [ -z "${seen[$package]+set}" ]; then
		echo "$package:arm64 is not installed (scripts/packages/aarch64.txt)"
		exit 1
	fi
done

rm -rf "$folder"
mkdir -p "$folder"
# Documentation stays behind.  Through tar, a file under a folder link
# (/lib on a merged /usr) lands in a folder of that name.
for package in "${!seen[@]}"; do
	dpkg -L "$package:arm64"
done | sort -u | grep -Ev '^/usr/share/(doc|doc-base|man|info|lintian|gdb)/' |
	while read -r path; do
		if [ -f "$path" ] || { [ -L "$path" ] && [ ! -d "$path" ]; }; then
			printf '%s\0' "${path#/}"
		fi
	done | tar -C / --no-recursion --null -T - -cf - | tar -C "$folder" -xf -
echo "${#seen[@]} arm64 packages copied into $folder ($(du -sh "$folder" | cut -f1))"
