#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts and stops one web server that serves vindle2.cgi on a free loopback
# port: scripts/serve --server SERVER with the built program, so the tests
# and the bench run the configuration a person gets.  The port comes from
# serve_on_free_port (scripts/servers/common.sh): outside the kernel's range
# for local ports, and another while the one picked is taken.
#
#   server.sh start SERVER STATE_DIR PROGRAM METADATA [NAME=VALUE...]
#   server.sh stop STATE_DIR
#
# SERVER is lighttpd, apache, nginx or busybox.  start leaves in STATE_DIR:
# port, pid (of the watchdog that runs scripts/serve), run/ (the servers'
# configuration and files) and server.log (what scripts/serve and the server
# print: their messages and the program's log lines).  A watchdog ends the
# server after WATCHDOG_SECONDS should nobody stop it, so an interrupted test
# run cannot leave it behind for long.  stop sends SIGTERM to scripts/serve,
# as a person or a service manager does, and fails unless it stopped cleanly
# and left no process behind.  Exit status 77 means the server or curl is
# missing: CTest reports a skip.
set -euo pipefail

WATCHDOG_SECONDS=600
STOP_SECONDS=15

here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=tools.sh
source "$here/tools.sh"

usage() {
	sed -n '6,7p' "$0" >&2
	exit 2
}

# The scripts/serve that the watchdog runs.
serve_of() { ps -o pid= --ppid "$1" | xargs; }

stop_server() {
	local state=$1 pid serve status=0
	[ -f "$state/pid" ] || return 0
	pid=$(cat "$state/pid")
	rm -f "$state/pid"
	serve=$(serve_of "$pid")
	kill -TERM "${serve:-$pid}" 2> /dev/null || true
	for _ in $(seq $((STOP_SECONDS * 10))); do
		[ -z "$(group_members "$pid")" ] && break
		sleep 0.1
	done
	if [ -n "$(group_members "$pid")" ]; then
		echo "server.sh: processes left $STOP_SECONDS s after SIGTERM, killed:" >&2
		ps -o pid=,user=,args= -p "$(group_members "$pid" | paste -sd,)" >&2 || true
		kill -KILL -- "-$pid" 2> /dev/null || true
		status=1
	fi
	if ! grep -q '^scripts/serve: stopped' "$state/server.log"; then
		echo "server.sh: scripts/serve did not say it stopped; its last lines:" >&2
		tail -n 5 "$state/server.log" >&2
		status=1
	fi
	return "$status"
}

start_server() {
	local state=$3 pair
	server=$2 program=$4 metadata=$5
	shift 5
	local options=(--server "$server" --program "$program" --metadata "$metadata" --run "$state/run")
	for pair in "$@"; do options+=(--env "$pair"); done
	stop_server "$state" || true
	rm -rf "$state"
	mkdir -p "$state"
	# The watchdog (timeout) puts itself and everything under it into a
	# process group of its own; nothing of ours stays on the pipes CTest
	# reads.
	if serve_on_free_port "$state/server.log" "$state/server.log" \
	    timeout "$WATCHDOG_SECONDS" -- "${options[@]}"; then
		echo "$serve_pid" > "$state/pid"
		echo "$serve_port" > "$state/port"
		echo "$server serves $program on http://127.0.0.1:$serve_port/ (log: $state/server.log)"
		return 0
	fi
	if [ -n "$serve_pid" ]; then
		echo "$serve_pid" > "$state/pid"
		stop_server "$state" || true
	fi
	echo "server.sh: $server did not start:" >&2
	cat "$state/server.log" >&2
	return 1
}

case ${1:-} in
start)
	[ $# -ge 5 ] || usage
	case $2 in
	lighttpd) need_tool lighttpd lighttpd ;;
	apache) need_tool apache2 apache2 ;;
	nginx)
		need_tool nginx nginx
		need_tool fcgiwrap fcgiwrap
		;;
	busybox) need_tool busybox busybox ;;
	*) usage ;;
	esac
	need_tool curl curl
	start_server "$@"
	;;
stop)
	[ $# -eq 2 ] || usage
	stop_server "$2"
	;;
*) usage ;;
esac
