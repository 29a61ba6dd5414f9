# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the firmware tests.
FIRMWARE_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# device_libraries CC PKG_CONFIG ROOT PC_PREFIX LOG [CC_OPTION...]: builds
# the device's libraries (tests/firmware/device) into ROOT/lib with their
# SONAMEs and link names and their headers into ROOT/include; with a
# PC_PREFIX other than "-", also .pc files in ROOT/lib/pkgconfig that name
# it.  False when one does not build.
device_libraries() {
	local cc=$1 pkg_config=$2 root=$3 pc_prefix=$4 log=$5 name
	shift 5
	mkdir -p "$root/include" "$root/lib/pkgconfig"
	for name in cgiparser zvlog vindle; do
		cp "$FIRMWARE_HERE/device/$name.h" "$root/include/"
		# shellcheck disable=SC2046 # pkg-config's flags are words
		"$cc" "$@" -O2 -fPIC -shared -Wall -Werror -Wl,-soname,"lib$name.so.1" \
			-o "$root/lib/lib$name.so.1" "$FIRMWARE_HERE/device/$name.c" \
			$("$pkg_config" --cflags --libs glib-2.0) >> "$log" 2>&1 || return 1
		ln -s "lib$name.so.1" "$root/lib/lib$name.so"
		[ "$pc_prefix" = - ] && continue
		cat > "$root/lib/pkgconfig/$name.pc" <<- PC
			prefix=$pc_prefix
			libdir=\${prefix}/lib
			includedir=\${prefix}/include
			Name: lib$name
			Description: the device's lib$name
			Version: 7.1
			Requires.private: glib-2.0
			Libs: -L\${libdir} -l$name
			Cflags: -I\${includedir}
		PC
	done
}

# build_environment WORK: sets build_path to a folder WORK/bin of the host's
# tools without qemu's (a firmware build has no emulator to find), and
# offline to the command that runs a command in a network namespace of its
# own, with no interface up; empty, with a note, where this machine allows
# none.
build_environment() {
	local tool
	build_path=$1/bin
	mkdir "$build_path"
	for tool in /usr/local/bin/* /usr/bin/*; do
		case ${tool##*/} in qemu-*) continue ;; esac
		[ -e "$build_path/${tool##*/}" ] || ln -s "$tool" "$build_path/"
	done
	offline=(unshare --net)
	[ "$(id -u)" = 0 ] || offline=(unshare --user --map-root-user --net)
	if ! "${offline[@]}" true 2> /dev/null; then
		echo "this machine allows no network namespace here; building with the network"
		offline=()
	fi
}

# elf_key KEY FILE: the values of KEY (needed, soname...) of what the loader
# sees of FILE, one a line, as the tree's ELF reader for the build machine
# (tests/support/elf_dyn.c), which the test names in VINDLE_ELF_DYN, reads
# them.
elf_key() {
	"${VINDLE_ELF_DYN:?names no ELF reader (TREE/host/elf_dyn)}" "$2" | sed -n "s/^$1 //p"
}

# platform_sonames: the platform libraries' SONAMEs, as the interface list
# names them, sorted, on one line.
platform_sonames() {
	sed 's/#.*//' "$FIRMWARE_HERE/../../platform/interface.txt" | awk 'NF { print $1 }' |
		sort -u | xargs
}

# platform_needed PROGRAM: those of them PROGRAM needs, sorted, on one line.
platform_needed() {
	elf_key needed "$1" | { grep -xF "$(platform_sonames | tr ' ' '\n')" || true; } | sort | xargs
}
