#!/usr/bin/env bash
# scripts/serve as a person uses it, with the built program (--program, so
# it neither installs nor builds): the two curl commands it prints answer
# both methods; it listens on loopback only; a second one on the same port
# says the port is taken and ends; SIGTERM, and SIGINT to its process group
# as Ctrl-C sends it, stop it with nothing left behind.
#
# usage: serve_test.sh PROGRAM RUN_DIR
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

program=$1 run=$2
serve=$HTTP_HERE/../../scripts/serve
sample=$HTTP_HERE/../../data/metadata.json
need_tool lighttpd lighttpd
need_tool curl curl

free_port() {
	local port
	while :; do
		port=$((20000 + RANDOM % 40000))
		(exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || break
	done
	echo "$port"
}

# start NAME PORT: scripts/serve in a process group of its own, as a shell
# would start it, with SIGINT not ignored; sets $serve_pid.
start() {
	setsid env --default-signal=INT bash "$serve" --port "$2" --program "$program" \
	    --run "$run/$1" < /dev/null > "$work/$1.out" 2> "$work/$1.err" &
	serve_pid=$!
	for _ in $(seq 200); do
		grep -q '^Log lines' "$work/$1.out" 2> /dev/null && return 0
		kill -0 "$serve_pid" 2> /dev/null || break
		sleep 0.05
	done
	fail "$1: scripts/serve did not come up"
	cat "$work/$1.out" "$work/$1.err"
	return 1
}

# stop NAME SIGNAL TARGET: the signal, then scripts/serve must end with status
# 0 and leave no process of its group.
stop() {
	local name=$1 signal=$2 target=$3 status=0
	kill "-$signal" -- "$target"
	for _ in $(seq 100); do
		kill -0 "$serve_pid" 2> /dev/null || break
		sleep 0.05
	done
	if kill -0 "$serve_pid" 2> /dev/null; then
		fail "$name: still running 5 s after SIG$signal"
		kill -KILL -- "-$serve_pid" 2> /dev/null
	fi
	wait "$serve_pid" || status=$?
	[ "$status" = 0 ] || fail "$name: exit status $status after SIG$signal"
	grep -q 'scripts/serve: stopped' "$work/$name.err" || fail "$name: no 'stopped' line"
	sleep 0.1
	[ -z "$(group_members "$serve_pid")" ] ||
		fail "$name: left behind: $(group_members "$serve_pid" | xargs)"
}

port=$(free_port)
start first "$port" || finish
trap 'kill -KILL -- "-$serve_pid" 2> /dev/null; clean_up' EXIT

# The commands it printed, run as printed.
mapfile -t commands < <(grep '^  curl ' "$work/first.out")
[ "${#commands[@]}" = 2 ] || fail "first: ${#commands[@]} curl commands printed, not 2"
bash -c "${commands[0]}" > "$work/versions.body"
cmp -s "$EXPECTED/supported_versions.json" "$work/versions.body" ||
	fail "the printed getSupportedVersions command: wrong answer"
body='{"apiVersion":"0.1","method":"getAllMetadata"}'
printf '%s' "$body" | env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json \
    CONTENT_LENGTH=${#body} VINDLE_METADATA_FILE="$sample" "$program" | tail -n +3 > "$work/sample"
bash -c "${commands[1]}" > "$work/metadata.body"
cmp -s "$work/sample" "$work/metadata.body" ||
	fail "the printed getAllMetadata command: not the sample metadata"
grep -q "^The page: http://127.0.0.1:$port/\$" "$work/first.out" || fail "first: no page address"
send page "http://127.0.0.1:$port/"
[ "$(status_of page)" = 200 ] && grep -q '<title>vindle2.cgi</title>' "$work/page.body" ||
	fail "the page is not served at /"
if tool_path ss > /dev/null; then
	listening=$(ss -Hltn "sport = :$port" | awk '{ print $4 }' | xargs)
	[ "$listening" = "127.0.0.1:$port" ] || fail "listens on '$listening', not 127.0.0.1:$port only"
fi

# A second one on the same port ends at once with a clear message.
taken=0
timeout 10 bash "$serve" --port "$port" --program "$program" --run "$run/second" \
    > /dev/null 2> "$work/second.err" || taken=$?
[ "$taken" = 1 ] || fail "second on a taken port: exit status $taken, not 1"
grep -q "port $port on 127.0.0.1 is taken" "$work/second.err" ||
	fail "second on a taken port: no clear message: $(cat "$work/second.err")"

stop first TERM "$serve_pid"
start ctrl_c "$(free_port)" && stop ctrl_c INT "-$serve_pid"
trap clean_up EXIT
finish
