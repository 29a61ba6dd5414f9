# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Load under lighttpd: 64 connections for 20 s from loopback, every answer
# checked (tests/http/load.sh).  It is its own suite, not a CTest test, so
# that the native suite's CTest run stays quick.
set -euo pipefail
cmake --preset default > /dev/null
cmake --build --preset default --target vindle2.cgi
bash tests/http/load.sh build/default/src/vindle2.cgi 20 64
