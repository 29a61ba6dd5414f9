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
