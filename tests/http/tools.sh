# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Finding the tools of the HTTP tests and the processes they leave; sourced.

# tool_path NAME: the executable NAME on PATH or in /usr/sbin (which a normal
# user's PATH may lack); fails when there is none.
tool_path() {
	local path
	for path in "$(command -v "$1")" "/usr/sbin/$1"; do
		if [ -f "$path" ] && [ -x "$path" ]; then
			echo "$path"
			return 0
		fi
	done
	return 1
}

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

# pick_port: a random port for a server of the tests, outside the kernel's
# range for the local ports of outgoing connections
# (/proc/sys/net/ipv4/ip_local_port_range), which a client could be holding
# at any moment; between 20000 and 65535 otherwise.  Taken ports remain
# possible: a caller retries on a bind failure.
pick_port() {
	local low=32768 high=60999 below above
	read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2> /dev/null || true
	below=$((low > 20000 ? low - 20000 : 0))
	above=$((high < 65535 ? 65535 - high : 0))
	if [ $((below + above)) -eq 0 ]; then
		echo $((20000 + RANDOM % 45536))
		return
	fi
	local n=$(((RANDOM << 15 | RANDOM) % (below + above)))
	if [ "$n" -lt "$below" ]; then
		echo $((20000 + n))
	else
		echo $((high + 1 + n - below))
	fi
}
