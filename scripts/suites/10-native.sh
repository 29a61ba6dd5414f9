# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The shipped build: configure, build and the whole CTest suite.  Then the
# answer's bound once more at another size, one the doubling blocks of the
# answer do not meet exactly: only the bound's tests, built and run alone
# (the preset answer-bound).
set -euo pipefail
cmake --workflow --preset default
cmake --workflow --preset answer-bound
