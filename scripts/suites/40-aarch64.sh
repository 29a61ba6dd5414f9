# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The AArch64 build: cross-built, then the CTest suite on the AArch64
# binaries under qemu-aarch64 (cmake/toolchains/aarch64-linux-gnu.cmake),
# the firmware recipes' builds among them (label firmware).  The Debian
# packages are the packaging suite's (docs/deployment.md, docs/testing.md).
set -euo pipefail
start=$SECONDS

cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64 --label-exclude '^(package|lintian)$'

echo "aarch64 suite took $((SECONDS - start)) s"
