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
# usage: prefix_test.sh native|cross SOURCE WORK CMAKE RUNNER [QEMU]
#   RUNNER  case_runner of the tree (tests/e2e/README.md), run under QEMU
#           when cross
# VINDLE_ELF_DYN names the tree's ELF reader for the build machine.
set -euo pipefail

mode=$1 source_dir=$2 work=$3 cmake=$4 runner=$5 qemu=${6:-}
source "$(dirname "$0")/firmware_lib.sh"
rm -rf "$work"
mkdir -p "$work"
log=$work/log
fail() {
	echo "$mode: $*"
	exit 1
}

cc=gcc pkg_config=pkg-config toolchain=()
if [ "$mode" = cross ]; then
	cc=aarch64-linux-gnu-gcc pkg_config=aarch64-linux-gnu-pkg-config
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
device_libraries "$cc" "$pkg_config" "$prefix" "$prefix" "$log" ||
	fail "the device's libraries do not build (see $log)"

# No emulator on PATH, no network.
build_environment "$work"
if ! PATH=$build_path PKG_CONFIG_PATH=$prefix/lib/pkgconfig CMAKE_PREFIX_PATH=$prefix \
	CFLAGS="-O2 -D_FORTIFY_SOURCE=3" CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" \
	"${offline[@]}" "$cmake" -S "$source_dir" -B "$work/build" "${toolchain[@]}" \
	-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
	-DVINDLE_BUILD_PLATFORM=OFF -DVINDLE_CGI_BIN_DIR=/www/cgi-bin -DVINDLE_WERROR=ON \
	>> "$log" 2>&1 ||
	! PATH=$build_path "${offline[@]}" "$cmake" --build "$work/build" -j2 >> "$log" 2>&1 ||
	! DESTDIR=$work/image "$cmake" --install "$work/build" >> "$log" 2>&1; then
	tail -40 "$log"
	fail "configure, build or install failed"
fi

files=$(cd "$work/image" && find . ! -type d | sed 's,^\.,,')
[ "$files" = /www/cgi-bin/vindle2.cgi ] ||
	fail "the image should hold /www/cgi-bin/vindle2.cgi alone; it holds: $(xargs <<< "$files")"
program=$work/image/www/cgi-bin/vindle2.cgi
needed=$(platform_needed "$program")
[ "$needed" = "$(platform_sonames)" ] ||
	fail "the program needs '$needed' of the platform libraries"

failed=0
for case in versions metadata; do
	case_dir=$source_dir/tests/e2e/cases/$case
	if [ "$mode" = cross ]; then
		"$qemu" "$runner" --verbose "$case_dir" -- \
			"$qemu" -L / -E LD_LIBRARY_PATH="$prefix/lib" "$program"
	else
		"$runner" --verbose --libdir "$prefix/lib" "$case_dir" -- "$program"
	fi || { echo "$mode: case $case failed"; failed=1; }
done
[ $failed = 0 ] && echo "$mode: built alone against the prefix's libraries offline; /www/cgi-bin/vindle2.cgi answered"
exit $failed
