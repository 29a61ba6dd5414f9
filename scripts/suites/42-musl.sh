# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The program on C libraries other than glibc.  musl: built for AArch64 with
# clang and lld against a sysroot made from Debian's packages
# (scripts/musl/build-sysroot, kept in build/musl), without its tests (Debian
# has no C++ runtime for musl, which GoogleTest needs); then the shape and
# link checks on its binaries, and every case folder under the emulator,
# each checked against its own folder and compared byte for byte with the
# glibc AArch64 build's.  uClibc-ng: every program source compiles against
# the headers of Debian's uclibc-source, and a native build without
# <sys/auxv.h>, which uClibc-ng before 1.0.43 lacks, passes the stack table
# and never takes a deeper text than the build with it
# (docs/deployment.md, docs/testing.md).
set -euo pipefail
start=$SECONDS
folder=build/musl
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

scripts/musl/build-sysroot "$folder"
sysroot=$PWD/$folder/sysroot
tree=$folder/tree
cmake -S . -B "$tree" --toolchain "$PWD/cmake/toolchains/aarch64-linux-musl.cmake" \
	-DVINDLE_MUSL_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON \
	-DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
	-DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$folder/configure.log" ||
	{ cat "$folder/configure.log"; exit 1; }
cmake --build "$tree" -j "$jobs"
# The glibc build the answers are compared with: the aarch64 suite's tree,
# or its program alone when that suite has not run.
cmake --preset aarch64 > "$folder/aarch64-configure.log" ||
	{ cat "$folder/aarch64-configure.log"; exit 1; }
cmake --build --preset aarch64 --target vindle2.cgi
# The case runner and the ELF reader, programs of this machine's (the
# default tree builds its ELF reader when it is configured).
cmake --preset default > "$folder/default-configure.log" ||
	{ cat "$folder/default-configure.log"; exit 1; }
cmake --build --preset default --target case_runner
runner=build/default/tests/e2e/case_runner
elf_dyn=$PWD/build/default/host/elf_dyn

echo "--- shape and link of the musl build"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }
# Jansson versions its symbols on glibc alone: none here, as in a firmware
# build system's musl image.
jansson_version=$("$elf_dyn" "$sysroot/usr/lib/libjansson.so.4" | sed -n '/^verdef /{s///p;q;}')
# The tree is built as it ships, binding every symbol at start-up.
bash tests/packaging/elf_shape.sh "$elf_dyn" arm64 "$jansson_version" ON \
	"$sysroot/usr/lib/libc.so" "$tree/src/vindle2.cgi" "$tree/platform/libcgiparser.so.1" \
	"$tree/platform/libzvlog.so.1" "$tree/platform/libvindle.so.1"
bash bench/shipped_link.sh "$elf_dyn" "$tree/src/vindle2.cgi"

echo "--- every case folder, musl against glibc"
bash tests/musl/compare_cases_test.sh "$runner"
VINDLE_METADATA_MAX_BYTES=$(cache_value VINDLE_METADATA_MAX_BYTES) \
	bash tests/musl/compare_cases.sh "$runner" tests/e2e/cases \
	qemu-aarch64 -L "$sysroot" "$tree/src/vindle2.cgi" -- \
	qemu-aarch64 -L / build/aarch64/src/vindle2.cgi

echo "--- uClibc-ng"
scripts/musl/uclibc-headers "$folder/uclibc"
# Both checks run, whichever fails.
uclibc=0
python3 tests/musl/uclibc_syntax.py "$tree/compile_commands.json" . "$sysroot" \
	"$folder/uclibc/libstdcxx-overlay" "$folder/uclibc/include" "$folder/uclibc/kernel" ||
	uclibc=1
bash tests/musl/no_auxv_stack.sh . "$folder/no-auxv" "$elf_dyn" || uclibc=1

echo "musl suite took $((SECONDS - start)) s"
exit $uclibc
