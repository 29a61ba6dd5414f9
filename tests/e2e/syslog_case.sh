#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one case folder with the log going to the system log, as it does
# behind a web server, twice: to a datagram receiver and to one that binds
# the log socket as a stream, as some daemons do.  Each time it compares
# what reaches the log: each line's
# priority and text as the case's log gives them ("<13>text": facility user,
# notice), the ident and the process id.  Also the exit status and standard
# output, which must not change with the log's destination.
#
# In a private mount namespace /dev is a folder of this run holding the
# receiver's socket "log" and /dev/null; exit status 77 (a skip) where no
# such namespace can be made.
#
# usage: syslog_case.sh CASE_DIR RECEIVER... -- PROGRAM [ARGS...]
#   RECEIVER is log_receiver, after its emulator in a cross build
set -u

case_dir=$1
shift
receiver=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
	receiver+=("$1")
	shift
done
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scratch" "$work/dev"
source "$(dirname "$0")/case.sh"
case_load "$case_dir" "$work/scratch"

if ! private_mount_namespace; then
	echo "SKIP: no private mount namespace here: the log cannot be redirected to a receiver"
	exit 77
fi

# The same request, its log not sent to standard error.
vars=()
for var in "${case_vars[@]}"; do
	[ "${var%%=*}" = ZV_LOG_STDERR ] || vars+=("$var")
done

# <PRI>Mmm dd hh:mm:ss vindle2.cgi[PID]: text, as syslog(3) frames it.
frame='^(<[0-9]+>)[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} vindle2\.cgi\[[0-9]+\]: (.*)$'
failed=0
for kind in datagram stream; do
	flag=()
	[ "$kind" = stream ] && flag=(--stream)
	rm -rf "${work:?}/dev" "${work:?}/scratch"
	mkdir "$work/scratch" "$work/dev"
	case_load "$case_dir" "$work/scratch"
	# The case's start prepares and starts the namespace, whose /dev holds the
	# receiver's socket and the real /dev/null.
	# shellcheck disable=SC2016
	"${case_start[@]}" "${in_namespace[@]}" bash -c '
		dev=$1
		shift
		touch "$dev/null" && mount --bind /dev/null "$dev/null" && mount --rbind "$dev" /dev ||
			exit 125
		exec "$@"' _ "$work/dev" "${receiver[@]}" "${flag[@]}" /dev/log "$work/received" \
		env -i "${vars[@]}" "$@" \
		< "$case_body" > "$work/stdout" 2> "$work/stderr"
	status=$?

	if [ "$status" != "$case_status" ]; then
		echo "$kind receiver: exit status $status, expected $case_status"
		cat "$work/stderr"
		failed=1
	fi
	case_same "standard output ($kind receiver)" "$case_dir/expected" "$work/stdout" || failed=1
	if grep -avE "$frame" "$work/received" > "$work/unframed"; then
		echo "lines not framed as <PRI>TIMESTAMP vindle2.cgi[PID]: TEXT ($kind receiver):"
		cat -A "$work/unframed"
		failed=1
	fi
	sed -E "s/$frame/\\1\\2/" "$work/received" > "$work/log"
	case_same "the system log ($kind receiver)" "$case_log" "$work/log" || failed=1
done
exit $failed
