#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/serve --server SERVER as a person uses it, with the built program
# (--program, so it neither installs nor builds): the two curl commands it
# prints answer both methods; it serves the page and listens on loopback
# only; a second one on the same port says the port is taken and ends; the
# program's log lines reach its standard error; SIGTERM, and SIGINT to its
# process group as Ctrl-C sends it, stop it with nothing left behind; an
# option its server's configuration cannot hold ends it before anything
# starts.
#
# usage: serve_test.sh SERVER PROGRAM RUN_DIR
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

server=$1 program=$2 run=$3
serve=$HTTP_HERE/../../scripts/serve
# The answer of the sample metadata, which scripts/serve serves unless told
# otherwise, and metadata that is not JSON: end-to-end cases.
sample=metadata-bundled-sample broken=metadata-not-json
case $server in
apache) need_tool apache2 apache2 ;;
nginx)
	need_tool nginx nginx
	need_tool fcgiwrap fcgiwrap
	;;
*) need_tool "$server" "$server" ;;
esac
need_tool curl curl

# start NAME [OPTION...]: scripts/serve on a free port in a process group of
# its own, as a shell would start it, with SIGINT not ignored; sets
# $serve_pid and $port.
start() {
	local name=$1
	shift
	if serve_on_free_port "$work/$name.out" "$work/$name.err" setsid env --default-signal=INT -- \
	    --server "$server" --program "$program" --run "$run/$name" "$@"; then
		port=$serve_port
		return 0
	fi
	fail "$name: scripts/serve did not come up"
	cat "$work/$name.out" "$work/$name.err"
	[ -z "$serve_pid" ] || kill -KILL -- "-$serve_pid" 2> /dev/null
	return 1
}

# await_end NAME PID WHAT: waits up to 10 s for PID to end (failing, and
# killing its process group, when it does not), then sets end_status to its
# exit status.
await_end() {
	local name=$1 pid=$2 what=$3
	for _ in $(seq 200); do
		kill -0 "$pid" 2> /dev/null || break
		sleep 0.05
	done
	if kill -0 "$pid" 2> /dev/null; then
		fail "$name: still running 10 s after $what"
		kill -KILL -- "-$pid" 2> /dev/null
	fi
	end_status=0
	wait "$pid" || end_status=$?
}

# stop NAME SIGNAL TARGET: the signal, then scripts/serve must end with status
# 0 and leave no process of its group.
stop() {
	local name=$1 signal=$2 target=$3
	kill "-$signal" -- "$target"
	await_end "$name" "$serve_pid" "SIG$signal"
	[ "$end_status" = 0 ] || fail "$name: exit status $end_status after SIG$signal"
	grep -q 'scripts/serve: stopped' "$work/$name.err" || fail "$name: no 'stopped' line"
	for _ in $(seq 20); do
		[ -z "$(group_members "$serve_pid")" ] && return
		sleep 0.1
	done
	fail "$name: left behind: $(group_members "$serve_pid" | xargs)"
	kill -KILL -- "-$serve_pid" 2> /dev/null
}

# An option the server's configuration cannot hold ends scripts/serve with
# status 2 before anything starts: no process of its group left (nginx's
# fcgiwrap included), no temporary folder (a run folder too long for a
# socket's path has its sockets in one) and no configuration written.
refused() {
	local folder pid
	folder=$run/refused/$(printf 'long%.0s' {1..20})
	mkdir -p "$work/tmp" "$folder"
	TMPDIR=$work/tmp setsid bash "$serve" --server "$server" --program "$program" \
	    --run "$folder" --env 'X=a"b' < /dev/null > /dev/null 2> "$work/refused.err" &
	pid=$!
	await_end refused "$pid" "it started"
	[ "$end_status" = 2 ] || fail "refused: exit status $end_status, not 2: $(cat "$work/refused.err")"
	grep -qF "cannot write 'X=a\"b'" "$work/refused.err" ||
		fail "refused: no message about the value: $(cat "$work/refused.err")"
	[ -z "$(group_members "$pid")" ] || {
		fail "refused: left running: $(group_members "$pid" | xargs ps -o args= -p)"
		kill -KILL -- "-$pid" 2> /dev/null
	}
	[ -z "$(find "$work/tmp" -mindepth 1 -print -quit)" ] || fail "refused: temporary folders left"
	[ -z "$(find "$folder" -mindepth 1 -print -quit)" ] || fail "refused: files left in $folder"
}
refused

start first || finish
trap 'kill -KILL -- "-$serve_pid" 2> /dev/null; clean_up' EXIT

# The commands it printed, run as printed.
mapfile -t commands < <(grep '^  curl ' "$work/first.out")
[ "${#commands[@]}" = 2 ] || fail "first: ${#commands[@]} curl commands printed, not 2"
bash -c "${commands[0]}" > "$work/versions.body"
cmp -s "$(case_answer versions)" "$work/versions.body" ||
	fail "the printed getSupportedVersions command: wrong answer"
# The printed getAllMetadata command asks without a context, the case with
# one: the case's answer without its context is the one due.
bash -c "${commands[1]}" > "$work/metadata.body"
if expected=$(answer_without_context "$sample"); then
	cmp -s "$expected" "$work/metadata.body" ||
		fail "the printed getAllMetadata command: not the answer of the case $sample"
else
	fail "the printed getAllMetadata command: no answer to compare with"
fi
grep -q "^The page: http://127.0.0.1:$port/\$" "$work/first.out" || fail "first: no page address"
send page "http://127.0.0.1:$port/"
{ [ "$(status_of page)" = 200 ] && grep -q '<title>vindle2.cgi</title>' "$work/page.body"; } ||
	fail "the page is not served at /"
if tool_path ss > /dev/null; then
	listening=$(ss -Hltn "sport = :$port" | awk '{ print $4 }' | sort -u | xargs)
	[ "$listening" = "127.0.0.1:$port" ] || fail "listens on '$listening', not 127.0.0.1:$port only"
fi

# A second one on the same port ends at once with a clear message, and
# nothing of its own left running.
setsid bash "$serve" --server "$server" --port "$port" --program "$program" \
    --run "$run/second" < /dev/null > /dev/null 2> "$work/second.err" &
second=$!
await_end second "$second" "it started"
[ "$end_status" = 1 ] || fail "second on a taken port: exit status $end_status, not 1"
grep -q "port $port on 127.0.0.1 is taken" "$work/second.err" ||
	fail "second on a taken port: no clear message: $(cat "$work/second.err")"
[ -z "$(group_members "$second")" ] || {
	fail "second on a taken port: left running: $(group_members "$second" | xargs ps -o args= -p)"
	kill -KILL -- "-$second" 2> /dev/null
}

stop first TERM "$serve_pid"

# With metadata that is not JSON: the case's answer, and its log lines (their
# text, without the priority) on the terminal among the server's own
# messages, which a server may put in front of each.
logged() {
	local line
	[ -s "$CASES/$broken/log" ] || return 1
	while IFS= read -r line; do
		grep -qF -- "$line" "$work/ctrl_c.err" || return 1
	done < <(sed -E 's/^<[0-9]+>//' "$CASES/$broken/log")
}
if start ctrl_c --metadata "$CASES/$broken/metadata.json"; then
	send broken "http://127.0.0.1:$port/cgi-bin/vindle2.cgi" \
	    -H 'Content-Type: application/json' --data-binary "@$CASES/$broken/body"
	expect_answer broken "$(case_answer "$broken")"
	for _ in $(seq 20); do
		logged && break
		sleep 0.1
	done
	logged || fail "broken metadata: the log lines of the case $broken are not on scripts/serve's standard error"
	stop ctrl_c INT "-$serve_pid"
fi
trap clean_up EXIT
finish
