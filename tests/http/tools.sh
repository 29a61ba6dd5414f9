# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Finding the tools of the HTTP tests, starting scripts/serve on a free port
# (both from scripts/servers/common.sh, which scripts/serve and the bench
# use too) and the processes the tests leave; sourced.
# shellcheck source=../../scripts/servers/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/servers/common.sh"

# need_tool NAME PACKAGE: skip the test (77), saying what to install, when
# NAME is missing.
need_tool() {
	tool_path "$1" > /dev/null && return 0
	echo "SKIP: $1 is not installed (Debian: apt-get install $2)" >&2
	exit 77
}

# group_members PGID: the live processes of a process group, one a line (a
# zombie is already gone).
group_members() {
	ps -e -o pid= -o pgid= -o stat= | awk -v g="$1" '$2 == g && $3 !~ /^Z/ { print $1 }'
}
