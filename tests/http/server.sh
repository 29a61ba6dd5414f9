#!/usr/bin/env bash
# Starts and stops one lighttpd that serves vindle2.cgi on a free loopback
# port, with the configuration scripts/lighttpd-conf writes.
#
#   server.sh start STATE_DIR PROGRAM METADATA [NAME=VALUE...]
#   server.sh stop STATE_DIR
#
# start leaves in STATE_DIR: conf, port, pid (of the watchdog that runs
# lighttpd) and lighttpd.log (lighttpd's standard error: its own messages
# and the program's log lines).  A watchdog ends the server after
# WATCHDOG_SECONDS should nobody stop it, so an interrupted test run cannot
# leave it behind for long.  Exit status 77 means lighttpd or curl is
# missing: CTest reports a skip.
set -euo pipefail

WATCHDOG_SECONDS=600
START_TRIES=20

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

source "$here/tools.sh"

stop_server() {
	local state=$1 pid
	[ -f "$state/pid" ] || return 0
	pid=$(cat "$state/pid")
	rm -f "$state/pid"
	kill -TERM "$pid" 2> /dev/null || true
	for _ in $(seq 100); do
		[ -z "$(group_members "$pid")" ] && return 0
		sleep 0.1
	done
	echo "server.sh: the server did not stop on SIGTERM; killing process group $pid" >&2
	kill -KILL -- "-$pid" 2> /dev/null || true
	sleep 0.2
	[ -z "$(group_members "$pid")" ] || {
		echo "server.sh: processes left behind: $(group_members "$pid" | xargs)" >&2
		return 1
	}
	return 1
}

port_answers() {
	curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/" 2> /dev/null
}

# Starts lighttpd on PORT; 0 once it answers, 1 when the port was taken,
# 2 when lighttpd failed for another reason.
try_port() {
	local state=$1 port=$2
	shift 2
	"$source_dir/scripts/lighttpd-conf" --port "$port" --program "$program" \
	    --metadata "$metadata" --web "$source_dir/web" --run "$state/run" "$@" > "$state/conf"
	# The watchdog (timeout) puts itself and lighttpd into a process group of
	# their own; nothing of ours stays on the pipes CTest reads.
	timeout "$WATCHDOG_SECONDS" "$(tool_path lighttpd)" -D -f "$state/conf" \
	    < /dev/null > "$state/lighttpd.log" 2>&1 &
	local pid=$!
	echo "$pid" > "$state/pid"
	for _ in $(seq 100); do
		if ! kill -0 "$pid" 2> /dev/null; then
			rm -f "$state/pid"
			grep -q 'Address already in use' "$state/lighttpd.log" && return 1
			return 2
		fi
		if port_answers "$port"; then
			echo "$port" > "$state/port"
			return 0
		fi
		sleep 0.05
	done
	stop_server "$state" || true
	return 2
}

start_server() {
	local state=$1 port result
	program=$2 metadata=$3
	shift 3
	local extra=()
	for pair in "$@"; do extra+=(--env "$pair"); done
	stop_server "$state" || true
	rm -rf "$state"
	mkdir -p "$state/run"
	for _ in $(seq "$START_TRIES"); do
		port=$((20000 + RANDOM % 40000))
		port_answers "$port" && continue
		result=0
		try_port "$state" "$port" "${extra[@]}" || result=$?
		case $result in
		0)
			echo "lighttpd serves $program on http://127.0.0.1:$port/ (log: $state/lighttpd.log)"
			return 0
			;;
		1) continue ;;
		*)
			echo "server.sh: lighttpd did not start:" >&2
			cat "$state/lighttpd.log" >&2
			return 1
			;;
		esac
	done
	echo "server.sh: no free port found in $START_TRIES tries" >&2
	return 1
}

case ${1:-} in
start)
	[ $# -ge 4 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
	need_tool lighttpd lighttpd
	need_tool curl curl
	shift
	start_server "$@"
	;;
stop)
	[ $# -eq 2 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
	stop_server "$2"
	;;
*)
	sed -n '5,6p' "$0" >&2
	exit 2
	;;
esac
