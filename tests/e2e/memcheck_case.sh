#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one end-to-end case with the program under valgrind memcheck.  Any
# memcheck error, and any block definitely or indirectly lost, ends the
# program with status 99, which no case expects.  Valgrind writes to LOG, not
# to standard error, which the case compares with its log; LOG is shown when
# the case fails.  LOG is handed over open on descriptor 9: a log file that
# valgrind opened itself would take the lowest free descriptor, which is 1
# in a case that starts the program with standard output closed.
#
# usage: memcheck_case.sh LOG CASE_DIR VALGRIND PROGRAM
set -euo pipefail
log=$1 case_dir=$2 valgrind=$3 program=$4

if ! bash "$(dirname "$0")/run_case.sh" "$case_dir" "$valgrind" --tool=memcheck \
	--leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99 \
	--log-fd=9 "$program" 9> "$log"; then
	cat "$log"
	exit 1
fi
