#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/serve --server SERVER as a person uses it, with the built program
# (--program, so it neither installs nor builds): the two curl commands it
# prints answer both methods; it serves the page and listens on loopback
# only; a second one on the same port says the port is taken and ends
# before it starts anything; the program's log lines reach its standard
# error; SIGTERM, and SIGINT to its process group as Ctrl-C sends it, stop
# it with nothing left behind; an option its server's configuration cannot
# hold ends it before anything starts.  Then a table of two signals each, the second once its clean-up
# has begun, behind servers that take a second to stop: the moment it has
# exited, nothing it started runs, nothing names its run folder, nothing
# listens on its port and the run folder is gone.  And Ctrl-C where it was
# started with SIGINT ignored (a background job of a script), which reaches
# only the servers: it says they were stopped, not that they ended.  Behind
# lighttpd and Apache, a server that ignores SIGTERM is killed after the
# grace period, and when scripts/serve has ended nothing it started is
# left (Apache's messages' reader among them).
#
# usage: serve_test.sh SERVER PROGRAM RUN_DIR
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

server=$1 program=$2 run=$3
# How start launches scripts/serve and the --server it gives, when not as
# usual.
launch=() as=''
serve=$HTTP_HERE/../../scripts/serve
# The answer of the sample metadata, which scripts/serve serves unless told
# otherwise, and metadata that is not JSON: end-to-end cases.
sample=metadata-bundled-sample broken=metadata-not-json
# The server's folder of scripts/servers/, the other spelling --server takes.
folder=$server
[ "$server" != apache ] || folder=apache2
case $server in
apache) need_tool apache2 apache2 ;;
nginx)
	need_tool nginx nginx
	need_tool fcgiwrap fcgiwrap
	;;
*) need_tool "$server" "$server" ;;
esac
need_tool curl curl
need_tool ss iproute2

# start NAME [OPTION...]: scripts/serve on a free port in a process group of
# its own, as a shell would start it, with SIGINT not ignored (or as the
# array launch says) and --server $as (or $server); sets $serve_pid and
# $port.
start() {
	local name=$1
	shift
	# A run folder left by an earlier run would be kept as one that was there.
	rm -rf "${run:?}/$name"
	local how=(env --default-signal=INT)
	[ ${#launch[@]} -eq 0 ] || how=("${launch[@]}")
	if serve_on_free_port "$work/$name.out" "$work/$name.err" setsid "${how[@]}" -- \
	    --server "${as:-$server}" --program "$program" --run "$run/$name" "$@"; then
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
# socket's path has its sockets in one) and no configuration written; a
# run folder that was there stays, empty, and one that was not is not left.
refused() {
	local name=$1 folder=$2 pid
	mkdir -p "$work/tmp"
	TMPDIR=$work/tmp setsid bash "$serve" --server "$server" --program "$program" \
	    --run "$folder" --env 'X=a"b' < /dev/null > /dev/null 2> "$work/refused.err" &
	pid=$!
	await_end "$name" "$pid" "it started"
	[ "$end_status" = 2 ] || fail "$name: exit status $end_status, not 2: $(cat "$work/refused.err")"
	grep -qF "cannot write 'X=a\"b'" "$work/refused.err" ||
		fail "$name: no message about the value: $(cat "$work/refused.err")"
	[ -z "$(group_members "$pid")" ] || {
		fail "$name: left running: $(group_members "$pid" | xargs ps -o args= -p)"
		kill -KILL -- "-$pid" 2> /dev/null
	}
	[ -z "$(find "$work/tmp" -mindepth 1 -print -quit)" ] || fail "$name: temporary folders left"
}
long=$(printf 'long%.0s' {1..20})
rm -rf "$run/refused"
mkdir -p "$run/refused/there/$long"
refused "refused, run folder there" "$run/refused/there/$long"
[ -d "$run/refused/there/$long" ] || fail "refused: the run folder that was there is gone"
[ -z "$(find "$run/refused/there/$long" -mindepth 1 -print -quit)" ] ||
	fail "refused: files left in the run folder: $(ls -A "$run/refused/there/$long")"
refused "refused, new run folder" "$run/refused/new/$long"
[ ! -e "$run/refused/new/$long" ] || fail "refused: an empty run folder left"
# A port that is not one: status 2, saying which, and no run folder.
for bad in 0 65536 123456 abc 8o8o; do
	status=0
	bash "$serve" --server "$server" --port "$bad" --program "$program" --run "$run/refused/port" \
	    < /dev/null > /dev/null 2> "$work/port.err" || status=$?
	[ "$status" = 2 ] || fail "--port $bad: status $status, not 2"
	grep -qF "not '$bad'" "$work/port.err" || fail "--port $bad: the message does not name it: $(cat "$work/port.err")"
	[ ! -e "$run/refused/port" ] || fail "--port $bad: a run folder left"
done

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

# A second one on the same port ends at once with a clear message, before
# it starts anything: stand-ins first on PATH for every server it could
# start, which only leave a mark (www-data runs some), are never run; and
# nothing of its own is left running.  BusyBox httpd is started through
# env, with a PATH of its own.
marking=$run/marking-tools
rm -rf "$marking"
mkdir -p "$marking"
: > "$marking/started"
chmod 666 "$marking/started"
for name in lighttpd apache2 nginx fcgiwrap busybox; do
	cat > "$marking/$name" << EOF
#!/bin/sh
# A stand-in of serve_test.sh that marks its start.
echo $name >> "$marking/started"
exit 1
EOF
	chmod 755 "$marking/$name"
done
cat > "$marking/env" << EOF
#!/bin/sh
# A stand-in of serve_test.sh: env, which marks a start of BusyBox.
for word in "\$@"; do [ "\$word" != busybox ] || { echo busybox >> "$marking/started"; exit 1; }; done
exec $(tool_path env) "\$@"
EOF
chmod 755 "$marking/env"
setsid env "PATH=$marking:$PATH" bash "$serve" --server "$server" --port "$port" \
    --program "$program" --run "$run/second" < /dev/null > /dev/null 2> "$work/second.err" &
second=$!
await_end second "$second" "it started"
[ "$end_status" = 1 ] || fail "second on a taken port: exit status $end_status, not 1"
grep -q "port $port on 127.0.0.1 is taken" "$work/second.err" ||
	fail "second on a taken port: no clear message: $(cat "$work/second.err")"
[ ! -s "$marking/started" ] ||
	fail "second on a taken port: started $(xargs < "$marking/started") before it refused"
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

# Stand-ins, first on PATH, for what scripts/serve starts behind this
# server: each runs the real one as its child, forwards SIGTERM and SIGHUP
# to it, and ends a second after it has, as a server slow to stop does
# (Apache with busy children).  BusyBox httpd is started through env, by
# scripts/servers/busybox/run.  www-data runs them too.
tools=$run/slow-tools
rm -rf "$tools"
mkdir -p "$tools"
case $server in
lighttpd) slow=(lighttpd) ;;
apache) slow=(apache2) ;;
nginx) slow=(nginx fcgiwrap) ;;
busybox) slow=(env) ;;
esac
for name in "${slow[@]}"; do
	real=$(tool_path "$name")
	cat > "$tools/$name" << EOF
#!/bin/bash
# A stand-in of serve_test.sh: $real, ending a second after it.
"$real" "\$@" &
child=\$!
trap 'kill -TERM "\$child" 2> /dev/null' TERM HUP
status=0
while kill -0 "\$child" 2> /dev/null; do
	wait "\$child"
	status=\$?
done
sleep 1
exit "\$status"
EOF
	chmod 755 "$tools/$name"
done

# signal_serve SIGNAL: SIGINT to scripts/serve's process group, as Ctrl-C
# sends it; SIGTERM and SIGHUP to scripts/serve alone.
signal_serve() {
	if [ "$1" = INT ]; then
		kill -INT -- "-$serve_pid" 2> /dev/null
	else
		kill "-$1" "$serve_pid" 2> /dev/null
	fi
}

# until_end SECONDS: polls every 10 ms until scripts/serve has ended, at
# most SECONDS, then sets end_status; fails when it is still running.
until_end() {
	for _ in $(seq $(($1 * 100))); do
		kill -0 "$serve_pid" 2> /dev/null || break
		sleep 0.01
	done
	kill -0 "$serve_pid" 2> /dev/null && return 1
	end_status=0
	wait "$serve_pid" || end_status=$?
}

# left_clean NAME [quiet]: the moment scripts/serve has exited, nothing of
# its process group runs, no process names its run folder, nothing listens
# on its port and the run folder is gone; and, unless quiet, it said it
# stopped, not that a server ended by itself.  What is left is killed.
left_clean() {
	local name=$1 quiet=${2:-} folder=$run/$1 members naming listening
	members=$(group_members "$serve_pid" | xargs)
	naming=$(ps -e -o pid=,args= | awk -v f="$folder/" 'index($0, f) && !/awk/ { print $1 }' | xargs)
	listening=$(ss -Hltn "sport = :$port" | awk '{ print $4 }' | xargs)
	[ -z "$members" ] || fail "$name: still running at its exit: $(ps -o args= -p "${members// /,}")"
	[ -z "$naming" ] || fail "$name: processes name $folder at its exit: $naming"
	[ -z "$listening" ] || fail "$name: still listening at its exit: $listening"
	[ ! -e "$folder" ] || fail "$name: the run folder $folder is left"
	[ "$end_status" = 0 ] || fail "$name: exit status $end_status"
	if [ -z "$quiet" ]; then
		grep -q '^scripts/serve: stopped$' "$work/$name.err" || fail "$name: no 'stopped' line"
		! grep -q 'ended by itself' "$work/$name.err" ||
			fail "$name: $(grep 'ended by itself' "$work/$name.err")"
	fi
	if [ -n "$members$naming" ]; then
		# shellcheck disable=SC2086 # the pids, one word each
		kill -KILL -- "-$serve_pid" $naming 2> /dev/null
		sleep 1
	fi
}

# twice NAME FIRST SECOND: behind the slow stand-ins and by the server's
# folder name, FIRST, then SECOND as soon as scripts/serve says it is
# stopping.
twice() {
	local name=$1 first=$2 second=$3
	launch=(env --default-signal=INT "PATH=$tools:$PATH") as=$folder
	start "$name" || return
	launch=() as=''
	signal_serve "$first"
	for _ in $(seq 500); do
		grep -q '^scripts/serve: stopping' "$work/$name.err" && break
		kill -0 "$serve_pid" 2> /dev/null || break
		sleep 0.01
	done
	grep -q '^scripts/serve: stopping' "$work/$name.err" ||
		fail "$name: no 'stopping' line after SIG$first: $(cat "$work/$name.err")"
	signal_serve "$second"
	if ! until_end 30; then
		fail "$name: still running 30 s after SIG$first and SIG$second"
		kill -KILL -- "-$serve_pid" 2> /dev/null
		return
	fi
	left_clean "$name"
}
twice int_int INT INT
twice term_hup TERM HUP
twice hup_term HUP TERM

# Started with SIGINT ignored, which it cannot take back: Ctrl-C reaches only
# the servers, and those that stop on it (all but BusyBox httpd, which keeps
# an ignored SIGINT ignored) stop scripts/serve too; the others keep serving
# until SIGTERM.
launch=(env --ignore-signal=INT)
if start int_ignored; then
	signal_serve INT
	if ! until_end 3; then
		send still "http://127.0.0.1:$port/"
		[ "$(status_of still)" = 200 ] || fail "int_ignored: still running after SIGINT, but not serving"
		signal_serve TERM
		until_end 30 || kill -KILL -- "-$serve_pid" 2> /dev/null
	fi
	left_clean int_ignored
fi

# Its standard error a pipe whose reader has gone (scripts/serve 2>&1 | tee
# LOG, and Ctrl-C ended tee too): the clean-up's messages are lost, and the
# clean-up is not.  Until the reader is ended it passes what it reads on to
# the start's own standard error, where a port found taken is told, so that
# the start tries another.
# shellcheck disable=SC2016 # the inner shell's words
launch=(env --default-signal=INT bash -c \
	'exec "$@" 2> >(echo "$BASHPID" > "$0" && exec cat >&2)' "$work/reader.pid")
if start reader_gone; then
	reader=$(cat "$work/reader.pid")
	kill "$reader"
	for _ in $(seq 200); do
		kill -0 "$reader" 2> /dev/null || break
		sleep 0.01
	done
	signal_serve TERM
	if until_end 30; then
		left_clean reader_gone quiet
	else
		fail "reader_gone: still running 30 s after SIGTERM"
		kill -KILL -- "-$serve_pid" 2> /dev/null
	fi
fi
launch=()

# A server that ignores SIGTERM, a stand-in first on PATH for the server's
# executable: it listens on scripts/serve's port, and behind Apache it has a
# worker that holds its standard error, the pipe of Apache's messages, for
# a second after the server has gone, as Apache's children outlive their
# parent.  scripts/serve kills it STOP_SECONDS after SIGTERM and waits for
# it and for the pipe's reader: the moment scripts/serve has ended, nothing
# it started is left.
case $server in
lighttpd) stubborn=lighttpd worker=0 ;;
apache) stubborn=apache2 worker=1 ;;
*) stubborn='' ;;
esac
if [ -n "$stubborn" ]; then
	tools=$run/stubborn-tools
	rm -rf "$tools"
	mkdir -p "$tools"
	cat > "$tools/$stubborn" << EOF
#!/usr/bin/env python3
# A stand-in of serve_test.sh for a server that ignores SIGTERM.
import os, signal, socket, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
with open(f"/proc/{os.getppid()}/cmdline", "rb") as command:
    words = command.read().split(b"\0")
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(words[words.index(b"--port") + 1])))
listener.listen()
if $worker and os.fork() == 0:
    listener.close()
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.05)
    time.sleep(1)
    os._exit(0)
while True:
    signal.pause()
EOF
	chmod 755 "$tools/$stubborn"
	launch=(env --default-signal=INT "PATH=$tools:$PATH")
	if start stubborn; then
		launch=()
		signal_serve TERM
		if until_end 30; then
			left_clean stubborn
			grep -q "$stubborn did not stop within [0-9]* s of SIGTERM: killed" "$work/stubborn.err" ||
				fail "stubborn: no word of the kill: $(cat "$work/stubborn.err")"
		else
			fail "stubborn: still running 30 s after SIGTERM"
			kill -KILL -- "-$serve_pid" 2> /dev/null
		fi
	fi
	launch=()
fi
trap clean_up EXIT
finish
