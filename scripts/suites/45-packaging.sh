# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Debian packages for arm64 and amd64: each tree for the prefix /usr
# builds them, checks what they hold and depend on, runs the packaged
# program, has lintian check them and builds them once more in another
# folder to compare byte for byte (label packaging; docs/deployment.md).
set -euo pipefail
start=$SECONDS

# The arm64 packages come from the aarch64 tree (configured for /usr).
cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64 --label-regex '^packaging$'

# The amd64 packages come from a native tree for the prefix /usr, where the
# packages install; the default tree is for /usr/local.
cmake --preset default -B build/deb-amd64 -DCMAKE_INSTALL_PREFIX=/usr
cmake --build build/deb-amd64 -j2
ctest --test-dir build/deb-amd64 -L '^packaging$' --output-on-failure --no-tests=error

ls build/aarch64/packages/*.deb build/deb-amd64/packages/*.deb
echo "packaging suite took $((SECONDS - start)) s"
