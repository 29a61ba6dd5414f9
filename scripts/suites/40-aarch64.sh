# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The AArch64 build: cross-built, then the whole CTest suite on the AArch64
# binaries under qemu-aarch64 (cmake/toolchains/aarch64-linux-gnu.cmake),
# then the Debian packages for arm64 and amd64, each checked by lintian
# (docs/deployment.md, docs/testing.md).
set -euo pipefail
start=$SECONDS

# The aarch64 tree is for the prefix /usr: its CTest run builds the arm64
# packages (device.packages) and checks them.
cmake --workflow --preset aarch64

# The amd64 packages come from a native tree for the prefix /usr, where the
# packages install; the default tree is for /usr/local.
cmake --preset default -B build/deb-amd64 -DCMAKE_INSTALL_PREFIX=/usr
cmake --build build/deb-amd64 -j2
ctest --test-dir build/deb-amd64 -L device --output-on-failure --no-tests=error

ls build/aarch64/packages/*.deb build/deb-amd64/packages/*.deb
echo "aarch64 suite took $((SECONDS - start)) s"
