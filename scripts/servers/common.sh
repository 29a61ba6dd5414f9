# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What scripts/serve, the HTTP tests and the bench share: finding a server's
# executable, and starting scripts/serve on a free port; sourced.

SERVERS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVE=$SERVERS_HERE/../serve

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

# pick_port: a random port for a server of the tests or the bench, outside
# the kernel's range for the local ports of outgoing connections
# (/proc/sys/net/ipv4/ip_local_port_range), which a client could be holding
# at any moment; between 20000 and 65535 otherwise.  Taken ports remain
# possible: serve_on_free_port tries another.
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

SERVE_TRIES=20
SERVE_UP_SECONDS=15

# serve_on_free_port OUT ERR [COMMAND... --] OPTION...: scripts/serve
# --port PORT OPTION... in the background on a port from pick_port, started
# through COMMAND when one is given (a watchdog, setsid), with standard
# input /dev/null, standard output appended to OUT and standard error to
# ERR (both emptied first; they may be one file: a server that reopens its
# standard error writes at its end too).  Once scripts/serve says it is up,
# sets serve_port and serve_pid (the process COMMAND started as) and
# returns 0.  When it ends saying the port is taken, it starts again on
# another, SERVE_TRIES times in all.  Otherwise returns 1 with its messages
# in ERR; serve_pid is then set only when it is still running, not up after
# SERVE_UP_SECONDS.
# shellcheck disable=SC2034 # serve_pid and serve_port are the caller's
serve_on_free_port() {
	local out=$1 err=$2 launcher=() options=()
	shift 2
	if [[ " $* " == *' -- '* ]]; then
		while [ "$1" != -- ]; do
			launcher+=("$1")
			shift
		done
		shift
	fi
	options=("$@")
	serve_pid='' serve_port=''
	local port pid
	for _ in $(seq "$SERVE_TRIES"); do
		port=$(pick_port)
		: > "$out"
		: > "$err"
		"${launcher[@]}" bash "$SERVE" --port "$port" "${options[@]}" \
		    < /dev/null >> "$out" 2>> "$err" &
		pid=$!
		for _ in $(seq $((SERVE_UP_SECONDS * 20))); do
			if grep -q '^Log lines' "$out"; then
				serve_pid=$pid serve_port=$port
				return 0
			fi
			kill -0 "$pid" 2> /dev/null || break
			sleep 0.05
		done
		if kill -0 "$pid" 2> /dev/null; then
			serve_pid=$pid
			return 1
		fi
		wait "$pid" 2> /dev/null || true
		grep -Eq 'is taken|Address (already )?in use' "$err" || return 1
	done
	echo "no free port found in $SERVE_TRIES tries" >> "$err"
	return 1
}
