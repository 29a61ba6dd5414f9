# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The house style, first because it needs no build: every C and C++ file as
# clang-format writes it (.clang-format), and no shellcheck finding in any
# shell script (scripts/check-style).
set -euo pipefail
scripts/check-style
