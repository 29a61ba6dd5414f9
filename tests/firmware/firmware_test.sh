#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program as one firmware build system would from its recipe in
# firmware/, cross for AArch64, against the device's own platform libraries,
# and runs what it installed.
#
#   1. The CMake options come from the recipe itself (recipe_options), so a
#      recipe that drifts fails here.
#   2. What the build system's own infrastructure passes is stood in for
#      (stand_in_SYSTEM): its toolchain file or command line, find modes,
#      BUILD_SHARED_LIBS, install prefix, flags and the hardening they carry.
#   3. The sysroot is SYSROOT (sysroot.sh) plus the device libraries of
#      tests/firmware/device, built here; with .pc files for openwrt,
#      without for buildroot (an SDK that ships none).  yocto stages its
#      layer's provider of the platform libraries instead, built from its
#      own recipe as the program is.
#   4. Configure and build run without a network (unshare -n) where this
#      machine allows it and with no qemu on PATH, with the build system's
#      hardening flags kept as they are, then install with DESTDIR into an
#      image folder.
#   5. The image must hold the program and nothing else: no stand-in
#      library, header, .pc file or sample metadata, no Debian file.
#   6. The program runs from the image, over the sysroot, under qemu-aarch64
#      with the end-to-end cases versions and metadata.
#   7. openwrt also builds its stand-ins' package the same way: its install
#      rule must give the three libraries by their SONAMEs and the sample
#      metadata alone, and the program answers with them in the device's
#      libraries' place.
#
# usage: firmware_test.sh SYSTEM SOURCE WORK SYSROOT CMAKE QEMU RUNNER
#   RUNNER  case_runner of the tree (tests/e2e/README.md), run under QEMU
#   SYSTEM  yocto, buildroot or openwrt
#   WORK    a folder of this test's own (emptied first)
# VINDLE_ELF_DYN names the tree's ELF reader for the build machine.
set -euo pipefail

system=$1 source_dir=$2 work=$3 base_sysroot=$4 cmake=$5 qemu=$6 runner=$7
source "$(dirname "$0")/firmware_lib.sh"
cross=aarch64-linux-gnu
rm -rf "$work"
mkdir -p "$work"
log=$work/log
# On standard error, so that a failure inside a command substitution shows.
fail() {
	echo "$system: $*" >&2
	exit 1
}

# --- 1. the recipe's CMake options --------------------------------------

# yocto: a variable of a recipe as bitbake's parser leaves it, expanded,
# from the firmware checkers' BitBake reader (checker.py); EXTRA_OECMAKE of
# the layer's program recipe, and of its provider of the platform libraries.
bitbake_value() {
	python3 "$source_dir/tests/firmware/checker.py" bitbake-value "$1" "$2"
}

# buildroot and openwrt: the recipe is a Makefile; GNU make reads it with
# the infrastructure it includes and calls left empty, and prints what it
# sets.
stub_make() {
	mkdir -p "$work/stub"
	: > "$work/stub/rules.mk"
	: > "$work/stub/package.mk"
	: > "$work/stub/cmake.mk"
	cat > "$work/stub/print.mk" << 'MAKE'
include $(RECIPE)
print-%:
	@echo '$($*)'
MAKE
	make -s -f "$work/stub/print.mk" TOPDIR="$work/stub" INCLUDE_DIR="$work/stub" "$@"
}

# buildroot: a package of the external tree as GNU make reads it, with
# qstrip as Buildroot defines it, the tree's path, and the program's options
# at their Config.in defaults.
buildroot_external=$source_dir/firmware/buildroot
buildroot_option() {
	sed -n "/^config $1\$/,/^\$/s/^\tdefault \(.*\)/\1/p" \
		"$buildroot_external/package/vindle2/Config.in"
}
buildroot_make() {
	local package=$1
	shift
	# shellcheck disable=SC2016 # make's text
	stub_make RECIPE="$buildroot_external/package/$package/$package.mk" \
		'qstrip=$(strip $(subst ",,$(1)))' BR2_EXTERNAL_VINDLE2_PATH="$buildroot_external" \
		BR2_PACKAGE_VINDLE2_CGI_BIN_DIR="$(buildroot_option BR2_PACKAGE_VINDLE2_CGI_BIN_DIR)" "$@"
}

yocto_layer=$source_dir/firmware/yocto/meta-vindle2
yocto_program=$yocto_layer/recipes-web/vindle2/vindle2.bb
yocto_provider=$yocto_layer/recipes-platform/vindle-platform/vindle-platform.bb

recipe_options() {
	case $system in
	yocto)
		bitbake_value "$yocto_program" EXTRA_OECMAKE
		;;
	buildroot)
		buildroot_make vindle2 print-VINDLE2_CONF_OPTS
		;;
	openwrt)
		# The switches at their Kconfig defaults, as a .config has them.
		openwrt_make vindle2 CONFIG_VINDLE2_ANSWER_MAX_BYTES=8388608 print-CMAKE_OPTIONS
		;;
	esac
}

# openwrt: GNU make reads a package's Makefile from its own folder (it
# includes ../checkout.mk), with the includes left empty.
openwrt_make() {
	local package=$1
	shift
	stub_make -C "$source_dir/firmware/openwrt/$package" RECIPE=Makefile "$@"
}

# openwrt_install PACKAGE PKG_INSTALL_DIR IMAGE: the package's own install
# rule (Package/PACKAGE/install), run as OpenWrt runs it.
openwrt_install() {
	mkdir -p "$3"
	openwrt_make "$1" INSTALL_DIR="install -d -m0755" INSTALL_BIN="install -m0755" \
		INSTALL_DATA="install -m0644" CP="cp -fpR" PKG_INSTALL_DIR="$2" \
		-f /dev/stdin install-image <<< "install-image: ; \$(call Package/$1/install,$3)" \
		>> "$log" 2>&1 || fail "the install rule of $1 failed (see $log)"
}

# Each recipe carries its build system's licence fields, naming LICENSE
# with its real checksum.
check_licence() {
	local md5 sha256
	md5=$(md5sum < "$source_dir/LICENSE" | cut -d' ' -f1)
	sha256=$(sha256sum < "$source_dir/LICENSE" | cut -d' ' -f1)
	case $system in
	yocto)
		local recipe
		for recipe in "$yocto_program" "$yocto_provider"; do
			grep -qx 'LICENSE = "MIT"' "$recipe" &&
				grep -qx "LIC_FILES_CHKSUM = \"file://LICENSE;md5=$md5\"" "$recipe" || return 1
		done
		;;
	buildroot)
		local package
		for package in vindle2 vindle-platform-stand-ins; do
			[ "$(buildroot_make $package "print-$(buildroot_prefix $package)_LICENSE")" = MIT ] &&
				[ "$(buildroot_make $package "print-$(buildroot_prefix $package)_LICENSE_FILES")" = LICENSE ] &&
				grep -qx "sha256  $sha256  LICENSE" "$buildroot_external/package/$package/$package.hash" ||
				return 1
		done
		;;
	openwrt)
		local package
		for package in vindle2 vindle-platform-stand-ins; do
			[ "$(openwrt_make "$package" print-PKG_LICENSE)" = MIT ] &&
				[ "$(openwrt_make "$package" print-PKG_LICENSE_FILES)" = LICENSE ] || return 1
		done
		;;
	esac || fail "the recipe's licence fields do not name LICENSE (MIT, md5 $md5)"
}

# --- 2. what the build system passes ------------------------------------

sysroot=$work/sysroot
toolchain=$work/toolchain.cmake
# The compilers, sysroot and find modes every one of them sets.
write_toolchain() {
	cat > "$toolchain" << CMAKE
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER $1)
set(CMAKE_CXX_COMPILER $2)
set(CMAKE_SYSROOT $sysroot)
set(CMAKE_FIND_ROOT_PATH $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
}
# pkg-config reads the sysroot's .pc files only and prefixes their paths
# with it, as each build system's pkg-config set-up does.
export PKG_CONFIG_SYSROOT_DIR=$sysroot
export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/pkgconfig:$sysroot/usr/lib/$cross/pkgconfig:$sysroot/usr/share/pkgconfig
unset PKG_CONFIG_PATH
# Debian's arm64 packages keep their libraries in the multiarch folder.
multiarch=-DCMAKE_LIBRARY_ARCHITECTURE=$cross

# Sets stand_in_options, CFLAGS, CXXFLAGS, LDFLAGS, with_pc and program
# (where the program lands in the image).
# yocto: what cmake.bbclass and bitbake.conf give a recipe PN of version
# PV for qemuarm64: the machine's tuning and the security flags in the
# compiler's arguments (HOST_CC_ARCH), -O2 -g and DEBUG_PREFIX_MAP in
# CFLAGS, every one in the CMAKE_<LANG>_FLAGS of the toolchain.cmake it
# writes, and only -DNDEBUG for Release (which it never asks for).
# DEBUG_PREFIX_MAP names the recipe's source (S) and build (B) folders
# /usr/src/debug/PN/PV, its sysroots by nothing; scarthgap's maps are
# written here, wrynose's are the same as -ffile-prefix-map, both after
# -fcanon-prefix-map, which the cross compiler here (GCC 12) lacks.
yocto_cc_arch="-mcpu=cortex-a57+crc -mbranch-protection=standard -fstack-protector-strong -O2 -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security -Werror=format-security"
yocto_dbgsrc() { echo "/usr/src/debug/$1/$(bitbake_value "$yocto_program" PV)"; }
# yocto_recipe_cmake PN B: sets yocto_options to what cmake.bbclass passes
# for recipe PN built in B, writing its toolchain file beside B, and
# yocto_cflags, yocto_cxxflags, yocto_ldflags to what bitbake exports.
yocto_recipe_cmake() {
	local pn=$1 b=$2 dbgsrc map flags
	dbgsrc=$(yocto_dbgsrc "$pn")
	map="-fmacro-prefix-map=$source_dir=$dbgsrc -fdebug-prefix-map=$source_dir=$dbgsrc"
	map+=" -fmacro-prefix-map=$b=$dbgsrc -fdebug-prefix-map=$b=$dbgsrc"
	map+=" -fdebug-prefix-map=$sysroot= -fmacro-prefix-map=$sysroot= -fdebug-prefix-map=$work/native="
	yocto_cflags="-O2 -g $map -pipe"
	yocto_cxxflags="$yocto_cflags -fvisibility-inlines-hidden"
	yocto_ldflags="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now"
	flags="$yocto_cc_arch --sysroot=$sysroot"
	mkdir -p "$work/native/usr/bin"
	ln -sf "$(command -v pkg-config)" "$work/native/usr/bin/pkg-config"
	cat > "$b.toolchain.cmake" << CMAKE
set( CMAKE_CROSSCOMPILING TRUE )
set( CMAKE_SYSTEM_NAME Linux )
set( CMAKE_SYSTEM_PROCESSOR aarch64 )
set( CMAKE_C_COMPILER $cross-gcc )
set( CMAKE_CXX_COMPILER $cross-g++ )
set( CMAKE_ASM_COMPILER $cross-gcc )
find_program( CMAKE_AR $cross-ar DOC "Archiver" REQUIRED )
set( CMAKE_C_FLAGS "$flags $yocto_cflags" CACHE STRING "CFLAGS" )
set( CMAKE_CXX_FLAGS "$flags $yocto_cxxflags" CACHE STRING "CXXFLAGS" )
set( CMAKE_ASM_FLAGS "$flags $yocto_cflags" CACHE STRING "ASM FLAGS" )
set( CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CFLAGS for release" )
set( CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CXXFLAGS for release" )
set( CMAKE_C_LINK_FLAGS "$flags $yocto_ldflags" CACHE STRING "LDFLAGS" )
set( CMAKE_CXX_LINK_FLAGS "$flags $yocto_cxxflags $yocto_ldflags" CACHE STRING "LDFLAGS" )
set( CMAKE_FIND_ROOT_PATH $sysroot $work/native $build_path )
set( CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY )
set( CMAKE_PROGRAM_PATH "/" )
set( CMAKE_SYSROOT "$sysroot" )
set( CMAKE_INSTALL_RPATH  )
set( CMAKE_BUILD_RPATH_USE_ORIGIN ON )
set( CMAKE_LIBRARY_PATH /usr/lib /lib )
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
CMAKE
	yocto_options=(-G Ninja -DCMAKE_MAKE_PROGRAM=ninja -DCMAKE_INSTALL_PREFIX:PATH=/usr
		-DCMAKE_INSTALL_BINDIR:PATH=bin -DCMAKE_INSTALL_SBINDIR:PATH=sbin
		-DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc
		-DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=com -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var
		-DCMAKE_INSTALL_LIBDIR:PATH=lib -DCMAKE_INSTALL_INCLUDEDIR:PATH=include
		-DCMAKE_INSTALL_DATAROOTDIR:PATH=share -DLIB_SUFFIX= -DCMAKE_INSTALL_SO_NO_EXE=0
		-DCMAKE_TOOLCHAIN_FILE:FILEPATH="$b.toolchain.cmake" -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1
		-DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DFETCHCONTENT_FULLY_DISCONNECTED=ON
		-DCMAKE_EXPORT_COMPILE_COMMANDS:BOOL=ON "$multiarch" -Wno-dev)
}
stand_in_yocto() {
	yocto_recipe_cmake vindle2 "$work/build"
	export CFLAGS=$yocto_cflags CXXFLAGS=$yocto_cxxflags LDFLAGS=$yocto_ldflags
	stand_in_options=("${yocto_options[@]}")
	hardening_flags="$yocto_cc_arch $CXXFLAGS"
	with_pc=yes
	program=$(bitbake_value "$yocto_program" VINDLE_CGI_BIN_DIR)/vindle2.cgi
}
# Buildroot's layout: the host folder with the cross tools in bin and the
# toolchain file in share/buildroot, the staging folder (the sysroot) under
# it, the target folder the packages install into.
buildroot_host=$work/host
buildroot_prefix() { tr a-z- A-Z_ <<< "$1"; }
stand_in_buildroot() {
	# pkg-cmake.mk: its toolchain file names the system Buildroot, which a
	# platform module of its own maps onto Linux; TARGET_CFLAGS in
	# CMAKE_C_FLAGS (the large-file defines, -O2 -g0, and the
	# _FORTIFY_SOURCE of BR2_FORTIFY_SOURCE_*), only -DNDEBUG for Release;
	# SSP and RELRO in the toolchain wrapper, where no flag shows them.
	# Configured with Unix Makefiles, the BUILD_* switches and
	# BUILD_SHARED_LIBS=ON on the command line; nothing in the environment.
	local share=$buildroot_host/share/buildroot tool flags
	sysroot=$buildroot_host/aarch64-buildroot-linux-gnu/sysroot
	export PKG_CONFIG_SYSROOT_DIR=$sysroot
	export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/pkgconfig:$sysroot/usr/lib/$cross/pkgconfig:$sysroot/usr/share/pkgconfig
	mkdir -p "$buildroot_host/bin" "${sysroot%/*}" "$share/Platform" "$work/image"
	for tool in gcc g++; do
		printf '#!/bin/sh\nexec %s "$@" %s\n' "$cross-$tool" \
			"-fstack-protector-strong -Wl,-z,relro -Wl,-z,now" \
			> "$buildroot_host/bin/aarch64-buildroot-linux-gnu-$tool"
		chmod +x "$buildroot_host/bin/aarch64-buildroot-linux-gnu-$tool"
	done
	flags="-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -O2 -g0 -D_FORTIFY_SOURCE=1"
	cat > "$share/toolchainfile.cmake" <<- CMAKE
		string(REPLACE "/share/buildroot" "" host "\${CMAKE_CURRENT_LIST_DIR}")
		list(APPEND CMAKE_MODULE_PATH "\${CMAKE_CURRENT_LIST_DIR}")
		set(CMAKE_SYSTEM_NAME Buildroot)
		set(CMAKE_SYSTEM_VERSION 1)
		set(CMAKE_SYSTEM_PROCESSOR aarch64)
		set(CMAKE_BUILD_TYPE Release CACHE STRING "")
		foreach(lang C CXX)
			set(CMAKE_\${lang}_FLAGS "$flags" CACHE STRING "")
			set(CMAKE_\${lang}_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "")
			set(CMAKE_\${lang}_FLAGS_DEBUG "" CACHE STRING "")
		endforeach()
		foreach(kind EXE SHARED MODULE)
			set(CMAKE_\${kind}_LINKER_FLAGS "" CACHE STRING "")
		endforeach()
		set(CMAKE_INSTALL_SO_NO_EXE 0)
		set(CMAKE_PROGRAM_PATH "\${host}/bin")
		set(CMAKE_SYSROOT "\${host}/aarch64-buildroot-linux-gnu/sysroot")
		set(CMAKE_FIND_ROOT_PATH "\${CMAKE_SYSROOT}")
		set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
		set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
		set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
		set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
		set(ENV{PKG_CONFIG_SYSROOT_DIR} "\${CMAKE_SYSROOT}")
		set(CMAKE_C_COMPILER "\${host}/bin/aarch64-buildroot-linux-gnu-gcc")
		set(CMAKE_CXX_COMPILER "\${host}/bin/aarch64-buildroot-linux-gnu-g++")
	CMAKE
	# The system Buildroot is Linux, with the library folders as they are.
	cat > "$share/Platform/Buildroot.cmake" <<- 'CMAKE'
		set(CMAKE_SYSTEM_NAME Linux)
		set(CMAKE_SYSTEM ${CMAKE_SYSTEM_NAME})
		include(Platform/Linux)
		set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS FALSE)
		set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS FALSE)
	CMAKE
	echo 'include(Platform/Linux-Initialize OPTIONAL)' > "$share/Platform/Buildroot-Initialize.cmake"
	stand_in_options=(-G "Unix Makefiles" -DCMAKE_MAKE_PROGRAM=make
		-DCMAKE_TOOLCHAIN_FILE="$share/toolchainfile.cmake" -DCMAKE_INSTALL_PREFIX=/usr
		-DCMAKE_INSTALL_RUNSTATEDIR=/run -DCMAKE_COLOR_MAKEFILE=OFF
		-DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF
		-DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON
		"$multiarch")
	# Not exported: the flags are the toolchain file's.  CXXFLAGS is what
	# check_hardening expects the program to be compiled with.
	unset CFLAGS CXXFLAGS LDFLAGS
	CFLAGS="" LDFLAGS="" CXXFLAGS=$flags
	with_pc=no
	program=$(buildroot_option BR2_PACKAGE_VINDLE2_CGI_BIN_DIR | tr -d '"')/vindle2.cgi
}

# The provider, built from its own package as Buildroot builds it, into a
# staging and a target folder of its own: each of the three libraries in
# target with its SONAME, headers and .pc files in staging.  Its target
# files, with the packages the sysroot's GLib and Jansson stand for, make
# the file list the program's NEEDED is checked against.
buildroot_provider() {
	local package=vindle-platform-stand-ins build=$work/provider name
	local -a options
	read -r -a options <<< "$(buildroot_make $package print-VINDLE_PLATFORM_STAND_INS_CONF_OPTS)"
	[ "$(buildroot_make $package print-VINDLE_PLATFORM_STAND_INS_INSTALL_STAGING)" = YES ] ||
		fail "$package installs nothing into staging"
	{
		PATH=$build_path "${offline[@]}" "$cmake" -S "$source_dir" -B "$build/buildroot-build" \
			"${stand_in_options[@]}" "${options[@]}" &&
			PATH=$build_path "$cmake" --build "$build/buildroot-build" -j2 &&
			DESTDIR=$build/staging "$cmake" --install "$build/buildroot-build" &&
			DESTDIR=$build/target "$cmake" --install "$build/buildroot-build"
	} >> "$log" 2>&1 || fail "$package does not build from its package (see $log)"
	# The stand-ins are C: a toolchain without C++ builds them.
	[ -z "$(find "$build/buildroot-build/CMakeFiles" -name CMakeCXXCompiler.cmake)" ] ||
		fail "$package enables C++, which the stand-ins do not need"
	for name in cgiparser zvlog vindle; do
		[ -n "$(find "$build/target" -name "lib$name.so.1")" ] ||
			fail "$package installs no lib$name.so.1 into target"
		if [ -z "$(find "$build/staging" -name "$name.h")" ] ||
			[ -z "$(find "$build/staging" -name "$name.pc")" ]; then
			fail "$package installs no $name.h and $name.pc into staging"
		fi
	done
	(cd "$build/target" && find . ! -type d | sed "s|^|$package,|") > "$work/packages-file-list.txt"
	printf '%s\n' "libglib2,./usr/lib/libglib-2.0.so.0" "jansson,./usr/lib/libjansson.so.4" \
		>> "$work/packages-file-list.txt"
}

# Every library the program needs comes from a package its DEPENDENCIES
# reach (check_tree.py's rule "needed").
buildroot_needed() {
	local python=/usr/bin/python3 needed
	[ -x "$python" ] || python=python3
	needed=$(elf_key needed "$work/image$program" | xargs)
	# A program that needs nothing would pass every rule unread.
	[ -n "$needed" ] || fail "$program has no NEEDED entries"
	"$python" "$source_dir/tests/firmware/buildroot/check_tree.py" "$buildroot_external" \
		"$source_dir" --needed "$needed" --file-list "$work/packages-file-list.txt" \
		> "$work/rules" 2>&1 || {
		cat "$work/rules"
		fail "the tree's rules do not hold for the program built (NEEDED: $needed)"
	}
	echo "$system: NEEDED $needed, each from a package vindle2 depends on"
}
stand_in_openwrt() {
	# cmake.mk: no toolchain file and no CMAKE_SYSROOT, everything on the
	# command line; its compiler knows its sysroot (the toolchain's, here
	# the wrapper's --sysroot), and the packages' headers, libraries and
	# .pc files are in STAGING_DIR/usr, found through CMAKE_FIND_ROOT_PATH
	# (STAGING_DIR/usr first, then the toolchain's root) and OpenWrt's
	# pkg-config wrapper, which puts STAGING_DIR/usr in place of each .pc
	# file's prefix.  One root stands for both here, with Debian's arm64
	# packages in their multiarch folders and the device's libraries in
	# usr/lib, as a provider package stages them.  Ninja; Release with
	# -DNDEBUG only; the flags of an aarch64 target at the defaults of
	# Global build settings (-Os, PKG_CC_STACKPROTECTOR_REGULAR,
	# PKG_FORTIFY_SOURCE_1, PKG_RELRO_FULL), less what only OpenWrt's own
	# toolchain takes (-fhonour-copts, the toolchain's -I and -L, and
	# PKG_DT_RELR's -z pack-relative-relocs, which Debian 12's aarch64 ld
	# ignores with a warning).
	local tool pkg_build_dir=$work/build_dir/vindle2-1.0.0
	mkdir -p "$work/toolchain"
	for tool in gcc g++; do
		printf '#!/bin/sh\nexec %s --sysroot=%s "$@"\n' "$cross-$tool" "$sysroot" \
			> "$work/toolchain/aarch64-openwrt-linux-$tool"
		chmod +x "$work/toolchain/aarch64-openwrt-linux-$tool"
	done
	rm -f "$build_path/pkg-config"
	cat > "$build_path/pkg-config" <<- SH
		#!/bin/sh
		exec $(command -v pkg-config) --keep-system-cflags --keep-system-libs \\
			--define-variable=prefix="$sysroot/usr" --define-variable=exec_prefix="$sysroot/usr" "\$@"
	SH
	chmod +x "$build_path/pkg-config"
	unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG
	export PKG_CONFIG_PATH=$sysroot/usr/lib/pkgconfig:$sysroot/usr/share/pkgconfig:$sysroot/usr/lib/$cross/pkgconfig
	export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
	local ldflags="-fuse-ld=bfd -zmax-page-size=4096 -znow -zrelro"
	stand_in_options=(--no-warn-unused-cli -G Ninja -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_VERSION=1
		-DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_BUILD_TYPE=Release
		-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG
		-DCMAKE_C_COMPILER="$work/toolchain/aarch64-openwrt-linux-gcc"
		-DCMAKE_CXX_COMPILER="$work/toolchain/aarch64-openwrt-linux-g++"
		-DCMAKE_ASM_COMPILER="$work/toolchain/aarch64-openwrt-linux-gcc"
		-DCMAKE_EXE_LINKER_FLAGS:STRING="$ldflags"
		-DCMAKE_MODULE_LINKER_FLAGS:STRING="$ldflags -Wl,-Bsymbolic-functions"
		-DCMAKE_SHARED_LINKER_FLAGS:STRING="$ldflags -Wl,-Bsymbolic-functions"
		-DCMAKE_AR="$(command -v "$cross-ar")" -DCMAKE_NM="$(command -v "$cross-nm")"
		-DCMAKE_RANLIB="$(command -v "$cross-ranlib")"
		-DCMAKE_FIND_ROOT_PATH="$sysroot/usr;$sysroot"
		-DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
		-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_STRIP=: -DCMAKE_INSTALL_PREFIX=/usr
		-DDL_LIBRARY="$sysroot" -DCMAKE_PREFIX_PATH="$sysroot" -DCMAKE_SKIP_RPATH=TRUE
		-DCMAKE_EXPORT_PACKAGE_REGISTRY=FALSE -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=TRUE
		-DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=TRUE
		-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=FALSE
		-DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=TRUE)
	export CFLAGS="-Os -pipe -mcpu=generic -fno-caller-saves -fno-plt -Wformat -Werror=format-security -fmacro-prefix-map=$pkg_build_dir=vindle2-1.0.0 -Wl,-z,max-page-size=4096 -fstack-protector -D_FORTIFY_SOURCE=1 -Wl,-z,now -Wl,-z,relro"
	export CXXFLAGS="$CFLAGS"
	export LDFLAGS="$ldflags"
	with_pc=yes program=/www/cgi-bin/vindle2.cgi
}

# --- 3. the sysroot with the device's libraries -------------------------

# Hard links where the folders share a file system: nothing is written into
# a linked file.
copy_tree() { cp -al "$1" "$2" 2> /dev/null || cp -a "$1" "$2"; }

# yocto: the recipe vindle-platform, built as the program is, and its
# install staged into the sysroot as do_populate_sysroot stages it into the
# program's recipe-sysroot.  provider_build_yocto SWITCH FOLDER builds it
# with the recipe's options, VINDLE_REPRODUCIBLE_PATHS set to SWITCH.
provider_build_yocto() {
	local switch=$1 b=$2 options
	read -r -a options <<< "$(bitbake_value "$yocto_provider" EXTRA_OECMAKE)"
	[[ " ${options[*]} " == *" -DVINDLE_BUILD_PROGRAM=OFF "* ]] ||
		fail "the provider recipe does not build the platform libraries alone: ${options[*]}"
	yocto_recipe_cmake vindle-platform "$b"
	if ! CFLAGS=$yocto_cflags CXXFLAGS=$yocto_cxxflags LDFLAGS=$yocto_ldflags PATH=$build_path \
		"${offline[@]}" "$cmake" -S "$source_dir" -B "$b" "${yocto_options[@]}" "${options[@]}" \
		-DVINDLE_REPRODUCIBLE_PATHS="$switch" >> "$log" 2>&1 ||
		! PATH=$build_path "${offline[@]}" "$cmake" --build "$b" -j2 >> "$log" 2>&1; then
		fail "the provider vindle-platform does not build from its recipe (see $log)"
	fi
}
in_sysroot_yocto() {
	copy_tree "$base_sysroot" "$sysroot"
	provider_build_yocto OFF "$work/provider-build"
	DESTDIR=$work/provider-image "$cmake" --install "$work/provider-build" >> "$log" 2>&1 ||
		fail "the provider vindle-platform does not install"
	[ ! -e "$work/provider-image$program" ] || fail "the provider installs the program"
	cp -a "$work/provider-image/." "$sysroot/"
}

in_sysroot() {
	local pc_prefix=-
	if [ "$system" = yocto ]; then
		in_sysroot_yocto
		return
	fi
	copy_tree "$base_sysroot" "$sysroot"
	[ "$with_pc" = yes ] && pc_prefix=/usr
	device_libraries "$cross-gcc" pkg-config "$sysroot/usr" "$pc_prefix" "$log" \
		--sysroot="$sysroot" || fail "the device's libraries do not build (see $log)"
}

# --- 4. configure, build and install offline ----------------------------

build_environment "$work"

build() {
	local -a options
	recipe_options > "$work/options" || exit 1
	read -r -a options <<< "$(tr '\n' ' ' < "$work/options")"
	[ ${#options[@]} -gt 0 ] || fail "no CMake options read from the recipe"
	echo "$system: recipe options: ${options[*]}"
	echo "$system: infrastructure: ${stand_in_options[*]}"
	echo "$system: CFLAGS=$CFLAGS LDFLAGS=$LDFLAGS"
	# No emulator on the build's PATH: the one named here is for the last
	# step only.
	if ! PATH=$build_path "${offline[@]}" "$cmake" -S "$source_dir" -B "$work/build" \
		"${stand_in_options[@]}" "${options[@]}" >> "$log" 2>&1; then
		cat "$log"
		fail "configure failed"
	fi
	if grep -q "qemu" "$work/build/CMakeCache.txt"; then
		fail "the build looked for an emulator: $(grep qemu "$work/build/CMakeCache.txt")"
	fi
	if ! PATH=$build_path "${offline[@]}" "$cmake" --build "$work/build" -j2 >> "$log" 2>&1; then
		tail -40 "$log"
		fail "build failed"
	fi
	if grep -E "warning:" "$log"; then
		fail "the build warned"
	fi
	if [ "$system" = openwrt ]; then
		# cmake.mk's install, with Ninja, into PKG_INSTALL_DIR; then the
		# package's own install rule copies into the image.
		DESTDIR=$work/pkg-install PATH=$build_path ninja -C "$work/build" install >> "$log" 2>&1 ||
			fail "install failed"
		openwrt_install vindle2 "$work/pkg-install" "$work/image"
	else
		DESTDIR=$work/image "$cmake" --install "$work/build" >> "$log" 2>&1 ||
			fail "install failed"
	fi
}

# The program is compiled with the hardening flags of the build system's
# CXXFLAGS, each once, and none of its own on top (a wrapper's flags show
# in neither).
# yocto: its flags are in the compiler's arguments and CMake's flags
# (hardening_flags), its generator Ninja, whose commands the build lists;
# openwrt: Ninja, the flags of the first of its objects in build.ninja.
compiled_flags() {
	case $system in
	yocto)
		sed -n '/"command": .*vindle2_core\.dir/{p;q}' "$work/build/compile_commands.json"
		;;
	openwrt)
		awk '/^build src\/CMakeFiles\/vindle2_core\.dir\//{b=1; next}
			b && /^  (DEFINES|FLAGS) = /{print} b && /^$/{exit}' "$work/build/build.ninja"
		;;
	*)
		grep -hE '^CXX_(FLAGS|DEFINES) =' "$work/build/src/CMakeFiles/vindle2_core.dir/flags.make"
		;;
	esac
}
check_hardening() {
	local pattern='-D_FORTIFY_SOURCE=[0-9]|-f(no-)?stack-protector[a-z-]*' flags expected
	expected=${hardening_flags:-$CXXFLAGS}
	flags=$(compiled_flags | { grep -oE -- "$pattern" || true; } | sort | xargs)
	[ "$flags" = "$({ grep -oE -- "$pattern" || true; } <<< "$expected" | sort | xargs)" ] ||
		fail "the program is compiled with '$flags', not the hardening of '$expected'"
}

# --- 5. and 6. the image ------------------------------------------------

check_image() {
	local files
	files=$(cd "$work/image" && find . ! -type d | sed 's,^\.,,' | sort)
	if [ "$files" != "$program" ]; then
		echo "$system: the image should hold $program alone; it holds:"
		printf '    %s\n' "$files"
		exit 1
	fi
	# The program needs the platform libraries by their SONAMEs, which the
	# device's libraries have: the stand-ins are nowhere in the root it runs
	# from.
	local needed
	needed=$(platform_needed "$work/image$program")
	[ "$needed" = "$(platform_sonames)" ] ||
		fail "the program needs '$needed' of the platform libraries"
}

run_cases() {
	local root=$work/root case failed=0
	copy_tree "$sysroot" "$root"
	cp -a "$work/image/." "$root/"
	for case in versions metadata; do
		if ! "$qemu" "$runner" --verbose "$source_dir/tests/e2e/cases/$case" -- \
			"$qemu" -L "$root" "$root$program"; then
			echo "$system: case $case failed"
			failed=1
		fi
	done
	return $failed
}

# openwrt: the stand-ins' package, built as the program's is and
# installed by its own install rule, holds the three libraries by their
# SONAMEs (the names OpenWrt's packaging finds the program's NEEDED
# entries under) and the sample metadata, nothing else; and the program
# answers with them in place of the device's libraries.
openwrt_stand_ins() {
	local dir=$work/stand-ins files root case failed=0 want
	local -a options
	read -r -a options <<< "$(openwrt_make vindle-platform-stand-ins \
		CONFIG_VINDLE_PLATFORM_STAND_INS_METADATA_MAX_BYTES=1048576 print-CMAKE_OPTIONS)"
	echo "$system: stand-ins' recipe options: ${options[*]}"
	if ! PATH=$build_path "${offline[@]}" "$cmake" -S "$source_dir" -B "$dir/build" \
		"${stand_in_options[@]}" "${options[@]}" >> "$log" 2>&1 ||
		! PATH=$build_path "${offline[@]}" ninja -C "$dir/build" >> "$log" 2>&1 ||
		! DESTDIR=$dir/pkg-install PATH=$build_path ninja -C "$dir/build" install >> "$log" 2>&1; then
		tail -40 "$log"
		fail "the stand-ins' package does not build"
	fi
	openwrt_install vindle-platform-stand-ins "$dir/pkg-install" "$dir/image"
	files=$(cd "$dir/image" && find . ! -type d | sed 's,^\.,,' | sort | xargs)
	want="/usr/lib/libcgiparser.so.1 /usr/lib/libcgiparser.so.1.0.0 /usr/lib/libvindle.so.1"
	want="$want /usr/lib/libvindle.so.1.0.0 /usr/lib/libzvlog.so.1 /usr/lib/libzvlog.so.1.0.0"
	want="$want /usr/share/vindle/metadata.json"
	[ "$files" = "$want" ] || fail "the stand-ins' package holds '$files', not '$want'"
	local needed
	for needed in $(platform_needed "$work/image$program"); do
		[ "$(elf_key soname "$dir/image/usr/lib/$needed" 2> /dev/null)" = "$needed" ] ||
			fail "the stand-ins' package has no library whose SONAME is $needed"
	done
	root=$dir/root
	copy_tree "$base_sysroot" "$root"
	cp -a "$work/image/." "$dir/image/." "$root/"
	for case in versions metadata; do
		"$qemu" "$runner" --verbose "$source_dir/tests/e2e/cases/$case" -- \
			"$qemu" -L "$root" "$root$program" || { echo "$system: case $case failed with the stand-ins"; failed=1; }
	done
	return $failed
}

# yocto: the debug information names the sources where the -dbg and -src
# packages put them, /usr/src/debug/PN/PV, by DEBUG_PREFIX_MAP, as the
# recipes turn the project's own maps off; with them on (the default, for
# the Debian packages), the project's come last and win.
cu_paths() {
	"$cross-readelf" --debug-dump=info "$1" | awk '
		/DW_TAG_compile_unit/ { cu = 1; next }
		/Abbrev Number/ { cu = 0 }
		cu && /DW_AT_name/ { sub(/^.*: /, ""); print "name " $0 }
		cu && /DW_AT_comp_dir/ { sub(/^.*: /, ""); print "dir " $0 }'
}
# debug_paths_under FOLDER BUILD FILE WHAT: every compile unit of FILE is
# named under FOLDER and was compiled in BUILD, and FILE holds neither the
# source tree's nor the build's folder.
debug_paths_under() {
	local folder=$1 build=$2 file=$3 what=$4 paths
	paths=$(cu_paths "$file")
	[ -n "$paths" ] || fail "$what has no debug information"
	if grep -vE "^(name $folder/|dir $build\$)" <<< "$paths"; then
		fail "$what names the sources above, not under $folder, compiled in $build"
	fi
	if grep -qaF -e "$source_dir" -e "$work" "$file"; then
		fail "$what names $source_dir or $work"
	fi
	echo "$system: $what: $(wc -l <<< "$paths") compile unit names and folders under $folder"
}
check_debug_paths_yocto() {
	local folder
	folder=$(yocto_dbgsrc vindle2)
	debug_paths_under "$folder" "$folder" "$work/image$program" "the program"
	folder=$(yocto_dbgsrc vindle-platform)
	debug_paths_under "$folder" "$folder" "$work/provider-image/usr/lib/libvindle.so.1" \
		"the provider's libvindle"
	provider_build_yocto ON "$work/provider-on"
	debug_paths_under /usr/src/vindle2 /usr/src/vindle2/build \
		"$work/provider-on/platform/libvindle.so.1" "libvindle with VINDLE_REPRODUCIBLE_PATHS=ON"
	if cu_paths "$work/provider-on/platform/libvindle.so.1" | grep /usr/src/debug; then
		fail "with VINDLE_REPRODUCIBLE_PATHS=ON the build system's maps win"
	fi
}
# yocto: the layer's rules, with the program as built here and what the
# provider installed (the libraries the program needs and who gives them).
check_layer_yocto() {
	python3 "$source_dir/tests/firmware/yocto/check_layer.py" "$yocto_layer" --form checkout \
		--source "$source_dir" --program "$work/image$program" \
		--provided "vindle-platform=$work/provider-image" > "$work/layer-check" ||
		{ cat "$work/layer-check"; fail "the layer breaks a rule"; }
}

check_licence
"stand_in_$system"
in_sysroot
[ "$system" != buildroot ] || buildroot_provider
build
check_hardening
check_image
[ "$system" != buildroot ] || buildroot_needed
if [ "$system" = yocto ]; then
	check_debug_paths_yocto
	check_layer_yocto
fi
run_cases
[ "$system" != openwrt ] || openwrt_stand_ins
echo "$system: built from its recipe offline, installed $program alone, answered versions and metadata"
