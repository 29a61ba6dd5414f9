# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The shipped build: configure, build and the whole CTest suite.
set -euo pipefail
cmake --workflow --preset default
