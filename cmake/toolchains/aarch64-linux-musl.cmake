# SPDX-License-Identifier: MIT
# AArch64 Linux with musl, built on a Debian amd64 machine with clang and lld
# against the sysroot that scripts/musl/build-sysroot makes from Debian's
# packages (musl-dev:arm64, linux-libc-dev:arm64, and GLib, Jansson and what
# GLib needs, built from Debian's source packages).  The sysroot folder is
# VINDLE_MUSL_SYSROOT; beside it, libstdcxx-overlay holds the few libstdc++
# headers that the cross compiler has configured for glibc, rewritten for
# musl.
#
# Debian has no C++ runtime for musl: the program, which needs none, takes
# libstdc++'s headers from the glibc cross compiler (g++-aarch64-linux-gnu)
# and links without the C++ library (-nostdlib++), against compiler-rt's
# builtins and start files (libclang-rt-14-dev:arm64) in place of libgcc.
# The unit tests need the C++ runtime: configure with -DBUILD_TESTING=OFF.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT VINDLE_MUSL_SYSROOT)
	set(VINDLE_MUSL_SYSROOT "$ENV{VINDLE_MUSL_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${VINDLE_MUSL_SYSROOT}/usr/include")
	message(FATAL_ERROR "VINDLE_MUSL_SYSROOT must name the sysroot that "
		"scripts/musl/build-sysroot makes, not '${VINDLE_MUSL_SYSROOT}'")
endif()
# try_compile projects get the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VINDLE_MUSL_SYSROOT)
set(CMAKE_SYSROOT "${VINDLE_MUSL_SYSROOT}")

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-musl)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-musl)
find_program(CMAKE_AR llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB llvm-ranlib-14 REQUIRED)
find_program(CMAKE_READELF llvm-readelf-14)

# --gcc-toolchain names the sysroot, which holds no GCC, so that clang takes
# neither the glibc cross compiler's start files nor its C++ headers.
set(CMAKE_C_FLAGS_INIT "--gcc-toolchain=${VINDLE_MUSL_SYSROOT}")
file(GLOB libstdcxx_dirs LIST_DIRECTORIES true /usr/aarch64-linux-gnu/include/c++/*)
list(SORT libstdcxx_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET libstdcxx_dirs 0 libstdcxx)
set(CMAKE_CXX_FLAGS_INIT "--gcc-toolchain=${VINDLE_MUSL_SYSROOT} \
-isystem ${VINDLE_MUSL_SYSROOT}/../libstdcxx-overlay \
-isystem ${libstdcxx} -isystem ${libstdcxx}/aarch64-linux-gnu")
# Flags of the link alone: clang warns of them in a compile, and the
# warnings are errors.
foreach(kind EXE SHARED MODULE)
	set(CMAKE_${kind}_LINKER_FLAGS_INIT
		"-fuse-ld=lld -rtlib=compiler-rt --unwindlib=none -nostdlib++")
endforeach()

# pkg-config reads the sysroot's .pc files alone and prefixes their folders.
set(ENV{PKG_CONFIG_LIBDIR} "${VINDLE_MUSL_SYSROOT}/usr/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VINDLE_MUSL_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator runs a program of the tree against the sysroot's loader and
# libraries.
find_program(VINDLE_QEMU_AARCH64 qemu-aarch64)
if(VINDLE_QEMU_AARCH64)
	set(CMAKE_CROSSCOMPILING_EMULATOR "${VINDLE_QEMU_AARCH64};-L;${VINDLE_MUSL_SYSROOT}")
endif()
