#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Gives a command its body through a pipe, in parts, the way a slow or
# stalled client does, and notes how long the command took to end.
#
# usage: feed_body.sh TIME FILE [SECONDS FILE]... end|hold -- COMMAND...
#   TIME     a file for the milliseconds from the start to the command's end
#   FILE     a part of the body, written after SECONDS more seconds
#   end      the pipe is closed after the last part: the input ends there
#   hold     the pipe is held open after it until the command ends
# The exit status is the command's.
time_file=$1
shift
plan=()
while [ "$1" != -- ]; do
	plan+=("$1")
	shift
done
shift

feed() {
	local step
	cat "${plan[0]}"
	for ((step = 1; step + 1 < ${#plan[@]}; step += 2)); do
		sleep "${plan[step]}"
		cat "${plan[step + 1]}" || return
	done
	[ "${plan[-1]}" = hold ] && exec sleep 3600
}

# Microseconds since the epoch.
now_us() { echo "${EPOCHREALTIME/./}"; }

start=$(now_us)
"$@" < <(feed)
status=$?
writer=$!
end=$(now_us)
kill "$writer" 2> /dev/null
echo $(((end - start) / 1000)) > "$time_file"
exit $status
