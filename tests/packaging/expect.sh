# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the device tests.  expect WHAT FILE GOT WANT: GOT and WANT are
# lists, one item a line; a difference is shown and sets failed=1.
# shellcheck disable=SC2034 # read by the tests that source this file
failed=0
expect() {
	[ "$3" = "$4" ] && return 0
	echo "$1 of $2 differs (- wanted, + found):"
	# diff's status 1 only says that they differ.
	{ diff <(printf '%s\n' "$4" | sed '/^$/d') <(printf '%s\n' "$3" | sed '/^$/d') || true; } |
		sed -n 's/^< /    -/p; s/^> /    +/p'
	failed=1
}
