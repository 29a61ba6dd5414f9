#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program alone against platform libraries in a prefix outside any
# sysroot, found through their .pc files (PKG_CONFIG_PATH) and
# CMAKE_PREFIX_PATH, configured as a firmware build configures it: Release,
# tests off, prefix /usr, the program in /www/cgi-bin, the build system's
# own -D_FORTIFY_SOURCE=3 in CFLAGS and CXXFLAGS, warnings as errors.
# Native, or cross for AArch64 with a toolchain file of the test's own;
# either way with no emulator on PATH and no network.  The image installed
# with DESTDIR must hold /www/cgi-bin/vindle2.cgi alone, and the program
# must answer the cases versions and metadata through those libraries.
#
# usage: prefix_test.sh native|cross SOURCE WORK CMAKE [QEMU]
set -euo pipefail

mode=$1 source_dir=$2 work=$3 cmake=$4 qemu=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
log=$work/log
fail() {
	echo "$mode: $*"
	exit 1
}

cc=gcc pkg_config=pkg-config readelf=readelf toolchain=()
if [ "$mode" = cross ]; then
	cc=aarch64-linux-gnu-gcc pkg_config=aarch64-linux-gnu-pkg-config readelf=aarch64-linux-gnu-readelf
	cat > "$work/toolchain.cmake" <<- CMAKE
		set(CMAKE_SYSTEM_NAME Linux)
		set(CMAKE_SYSTEM_PROCESSOR aarch64)
		set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
		set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
		set(PKG_CONFIG_EXECUTABLE $(command -v aarch64-linux-gnu-pkg-config))
	CMAKE
	toolchain=(-DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake")
fi

# The device's libraries (tests/firmware/device) in the prefix, with .pc
# files that name it.
prefix=$work/prefix
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
for name in cgiparser zvlog vindle; do
	cp "$here/device/$name.h" "$prefix/include/"
	# shellcheck disable=SC2046 # pkg-config's flags are words
	"$cc" -O2 -fPIC -shared -Wall -Werror -Wl,-soname,"lib$name.so.1" -o "$prefix/lib/lib$name.so.1" \
		"$here/device/$name.c" $("$pkg_config" --cflags --libs glib-2.0) >> "$log" 2>&1 ||
		fail "the device's lib$name does not build (see $log)"
	ln -s "lib$name.so.1" "$prefix/lib/lib$name.so"
	cat > "$prefix/lib/pkgconfig/$name.pc" <<- PC
		prefix=$prefix
		libdir=\${prefix}/lib
		includedir=\${prefix}/include
		Name: lib$name
		Description: the device's lib$name
		Version: 3.0
		Requires.private: glib-2.0
		Libs: -L\${libdir} -l$name
		Cflags: -I\${includedir}
	PC
done

# The host's tools without qemu's, and no network where this machine
# allows a namespace of its own.
mkdir "$work/bin"
for tool in /usr/local/bin/* /usr/bin/*; do
	case ${tool##*/} in qemu-*) continue ;; esac
	[ -e "$work/bin/${tool##*/}" ] || ln -s "$tool" "$work/bin/"
done
offline=(unshare --net)
[ "$(id -u)" = 0 ] || offline=(unshare --user --map-root-user --net)
if ! "${offline[@]}" true 2> /dev/null; then
	echo "$mode: this machine allows no network namespace here; building with the network"
	offline=()
fi
if ! PATH=$work/bin PKG_CONFIG_PATH=$prefix/lib/pkgconfig CMAKE_PREFIX_PATH=$prefix \
	CFLAGS="-O2 -D_FORTIFY_SOURCE=3" CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" \
	"${offline[@]}" "$cmake" -S "$source_dir" -B "$work/build" "${toolchain[@]}" \
	-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	-DVINDLE_BUILD_PLATFORM=OFF -DVINDLE_CGI_BIN_DIR=/www/cgi-bin -DVINDLE_WERROR=ON \
	>> "$log" 2>&1 ||
	! PATH=$work/bin "${offline[@]}" "$cmake" --build "$work/build" -j2 >> "$log" 2>&1 ||
	! DESTDIR=$work/image "$cmake" --install "$work/build" >> "$log" 2>&1; then
	tail -40 "$log"
	fail "configure, build or install failed"
fi

files=$(cd "$work/image" && find . ! -type d | sed 's,^\.,,')
[ "$files" = /www/cgi-bin/vindle2.cgi ] ||
	fail "the image should hold /www/cgi-bin/vindle2.cgi alone; it holds: $(xargs <<< "$files")"
program=$work/image/www/cgi-bin/vindle2.cgi
needed=$("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(lib[a-z]*\.so\.1\)\]/\1/p' |
	{ grep -E '^lib(cgiparser|zvlog|vindle)\.' || true; } | sort | xargs)
[ "$needed" = "libcgiparser.so.1 libvindle.so.1 libzvlog.so.1" ] ||
	fail "the program needs '$needed' of the platform libraries"

run=(env LD_LIBRARY_PATH="$prefix/lib")
[ "$mode" = cross ] && run=("$qemu" -L / -E LD_LIBRARY_PATH="$prefix/lib")
failed=0
for case in versions metadata; do
	bash "$source_dir/tests/e2e/run_case.sh" "$source_dir/tests/e2e/cases/$case" "${run[@]}" "$program" ||
		{ echo "$mode: case $case failed"; failed=1; }
done
[ $failed = 0 ] && echo "$mode: built alone against the prefix's libraries offline; /www/cgi-bin/vindle2.cgi answered"
exit $failed
