# SPDX-License-Identifier: MIT
# AArch64 Linux, built on a Debian amd64 machine with Debian's cross compiler
# (g++-aarch64-linux-gnu) against the arm64 multiarch packages
# (dpkg --add-architecture arm64; libglib2.0-dev:arm64, libjansson-dev:arm64,
# libgtest-dev:arm64).  There is no separate sysroot: the arm64 headers and
# libraries live under /usr/include/aarch64-linux-gnu and
# /usr/lib/aarch64-linux-gnu, where the cross compiler already looks.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# pkgconf's cross wrapper reads only the arm64 .pc files.
find_program(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config REQUIRED)

# Tests run the AArch64 binaries under user-mode emulation.  libc6:arm64
# installs the loader where a device has it (/lib/ld-linux-aarch64.so.1) and
# its ld.so.conf names /usr/lib/aarch64-linux-gnu, so the host root serves as
# the device's root: "-L /" says so and keeps a QEMU_LD_PREFIX or an
# /etc/qemu-binfmt/aarch64 link from swapping in another loader.  A build
# without tests (BUILD_TESTING=OFF, as a firmware build) needs no emulator:
# the top-level CMakeLists.txt asks for one only with the tests on.
find_program(VINDLE_QEMU_AARCH64 qemu-aarch64)
if(VINDLE_QEMU_AARCH64)
	set(CMAKE_CROSSCOMPILING_EMULATOR "${VINDLE_QEMU_AARCH64};-L;/")
endif()
