# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The whole CTest suite, unit and end to end, built with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer; the first report fails it.
set -euo pipefail
cmake --workflow --preset asan
