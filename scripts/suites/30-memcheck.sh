# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Every end-to-end case with the program under valgrind memcheck: any error,
# and any block definitely or indirectly lost, fails the case.  The shipped
# build, in a folder of its own so that the default build keeps its tests.
set -euo pipefail
cmake --preset default -B build/memcheck -DVINDLE_MEMCHECK=ON
cmake --build build/memcheck -j2
ctest --test-dir build/memcheck -L memcheck -j2 --output-on-failure --no-tests=error
