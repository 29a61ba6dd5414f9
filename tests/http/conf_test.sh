#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The configuration files shipped for each server (servers/NAME/) and the
# development run's configuration around them (scripts/servers/dev.sh):
# each server's own check accepts what a development run writes, which
# includes the shipped file as it is, and accepts it once more with the
# shipped file's commented access rule switched on; each shipped file runs
# the installed program, says that the API has no authentication of its
# own, and leaves the program's log lines to syslog, while the development
# run sends them to the terminal and keeps every --env.  scripts/serve
# refuses, with status 2 and before anything starts, a path or value no
# configuration can hold; BusyBox's run refuses settings it cannot read.  A
# server that is not installed is left out of the syntax checks.
#
# usage: conf_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

top=$HTTP_HERE/../..
shipped=$top/servers
program=$1
source "$top/scripts/servers/dev.sh"

# The shipped file of each server, and the comment lines of its access rule
# (switched on by taking the leading # away); a $ there is the server's.
declare -A FILES=([lighttpd]=lighttpd/50-vindle2.conf [apache2]=apache2/vindle2.conf
	[nginx]=nginx/vindle2.conf [busybox]=busybox/httpd.conf)
# shellcheck disable=SC2016
declare -A RULES=([lighttpd]='^\t#(\$HTTP\["remoteip"\]|\turl\.access-deny|\})'
	[apache2]='^\t#Require ip ' [nginx]='^\t#(allow|deny) ' [busybox]='^#[AD]:')
# A rule that is on.
# shellcheck disable=SC2016
declare -A ACTIVE=([lighttpd]='^\s*\$HTTP\["remoteip"\]' [apache2]='^\s*Require'
	[nginx]='^\s*(allow|deny)' [busybox]='^[AD]:')

# check_syntax NAME FILE: the server's own check of a development run's
# configuration.
check_syntax() {
	local name=$1 file=$2 tool
	case $name in
	lighttpd | apache2 | nginx) tool=$name ;;
	*) return 0 ;;
	esac
	tool=$(tool_path "$tool") || {
		echo "$name is not installed: its syntax is not checked"
		return 0
	}
	case $name in
	lighttpd) "$tool" -tt -f "$file" ;;
	apache2) "$tool" -t -f "$file" ;;
	nginx) "$tool" -t -q -p "$run" -c "$file" -e stderr ;;
	esac
}

# The development run's variables, as scripts/serve sets them.
port=1 metadata=/opt/metadata.json web=$top/web user='' extra_env=(LD_LIBRARY_PATH=/opt/lib)
for name in lighttpd apache2 nginx busybox; do
	file=$shipped/${FILES[$name]}
	# BusyBox httpd's home holds the program, as its run script lays it out.
	runs=$file
	[ "$name" != busybox ] || runs=$top/scripts/servers/busybox/run
	grep -q '=/usr/lib/cgi-bin/vindle2.cgi\|"/usr/lib/cgi-bin/vindle2.cgi"\| /usr/lib/cgi-bin/vindle2.cgi;' "$runs" ||
		fail "$name: the shipped file does not run the installed program"
	! grep -q ZV_LOG_STDERR "$file" || fail "$name: the shipped file logs to the terminal"
	grep -q 'no authentication of its own' "$file" || fail "$name: the shipped file does not say who decides access"
	[ "$(grep -cP "${RULES[$name]}" "$file")" -ge 1 ] || fail "$name: the shipped file shows no access rule"
	! grep -Eq "${ACTIVE[$name]}" "$file" || fail "$name: the shipped file restricts access by default"

	# Once as shipped, once with its access rule switched on.
	for rule in off on; do
		run=$work/$name.$rule sockets=$work/$name.$rule
		mkdir -p "$run/temp"
		if [ "$rule" = on ]; then
			mkdir -p "$run/shipped/${FILES[$name]%/*}"
			sed -E "/${RULES[$name]}/s/#//" "$file" > "$run/shipped/${FILES[$name]}"
			cmp -s "$file" "$run/shipped/${FILES[$name]}" && fail "$name: no access rule to switch on"
			DEV_SHIPPED=$run/shipped
		fi
		dev_conf "$name" "$run" > "$run/dev.conf"
		DEV_SHIPPED=$shipped
		grep -q "${FILES[$name]}" "$run/dev.conf" || fail "$name: the development run leaves the shipped file out"
		check_syntax "$name" "$run/dev.conf" > "$run/check" 2>&1 || {
			fail "$name: the server refuses the development run's configuration, access rule $rule:"
			cat "$run/check"
		}
	done
	cat "$work/$name.off/dev.conf" "$work/$name.off/fastcgi_params" 2> /dev/null > "$work/$name.dev"
	grep -q 'ZV_LOG_STDERR.*1' "$work/$name.dev" || fail "$name: the development run does not log to the terminal"
	grep -q 'LD_LIBRARY_PATH.*/opt/lib' "$work/$name.dev" || fail "$name: the development run lost an --env"
done

# Each refusal of scripts/serve (what it is|the options): status 2 and a
# message, before any run folder or server (one that starts anyway ends
# after 20 s).
executable=$work/bin
mkdir -p "$executable"
cp "$program" "$executable/a\\b"
cp "$program" "$executable/vindle2.cgi"
touch "$work/quoted\"metadata"
while IFS='|' read -r what message args; do
	[ -n "$what" ] || continue
	status=0
	# shellcheck disable=SC2086 # the arguments of a row are words
	timeout 20 bash "$top/scripts/serve" --port 1 --run "$work/refused" $args < /dev/null \
	    > "$work/refused.out" 2> "$work/refused.err" || status=$?
	if [ "$status" != 2 ] || ! grep -qF -- "$message" "$work/refused.err" || [ -e "$work/refused" ]; then
		fail "$what: status $status, '$(cat "$work/refused.err")'"
	fi
done << ROWS
backslash in a path|cannot write|--program $executable/a\\b
quote in a path|cannot write|--program $executable/vindle2.cgi --metadata $work/quoted"metadata
dollar in a value|cannot write 'X=\$HOME'|--program $executable/vindle2.cgi --env X=\$HOME
env without a value|NAME=VALUE, not 'X'|--program $executable/vindle2.cgi --env X
env with a bad name|NAME=VALUE, not '1X=a'|--program $executable/vindle2.cgi --env 1X=a
unknown option|usage|--root /
option without value|usage|--program
ROWS

# BusyBox's run starts nothing on settings it cannot read (these name no
# httpd.conf, so that even a run that took them would not serve).
printf 'HTTPD_HOME=%s\nHTTPD_CONF=%s\nnot a setting\n' "$work/home" "$work/none" > "$work/bad.settings"
status=0
"$top/scripts/servers/busybox/run" "$work/bad.settings" > /dev/null 2> "$work/run.err" || status=$?
if [ "$status" != 2 ] || ! grep -q "not a setting" "$work/run.err"; then
	fail "busybox/run: a line that is not NAME=VALUE: status $status, '$(cat "$work/run.err")'"
fi
status=0
"$top/scripts/servers/busybox/run" "$work/none.settings" > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "busybox/run: missing settings: status $status"
# A program installed in the home's own cgi-bin folder (OpenWrt's
# /www/cgi-bin) stays as it is: neither replaced by a link to itself, as
# BusyBox's ln -sfn would, nor a start that stops at ln.  httpd cannot bind
# the address, so it ends at once.
mkdir -p "$work/own/cgi-bin"
printf 'the program\n' > "$work/own/cgi-bin/vindle2.cgi"
printf 'HTTPD_ADDRESS=192.0.2.1:1\nHTTPD_HOME=%s\nHTTPD_CONF=%s\nHTTPD_PROGRAM=%s\nHTTPD_USER=\n' \
	"$work/own" "$top/servers/busybox/httpd.conf" "$work/own/cgi-bin/vindle2.cgi" > "$work/own.settings"
timeout 10 "$top/scripts/servers/busybox/run" "$work/own.settings" > /dev/null 2> "$work/own.err" || true
if [ -L "$work/own/cgi-bin/vindle2.cgi" ] || grep -q '^ln:' "$work/own.err" ||
	[ "$(cat "$work/own/cgi-bin/vindle2.cgi" 2> /dev/null)" != 'the program' ]; then
	fail "busybox/run: the program in the home's cgi-bin folder: $(ls -l "$work/own/cgi-bin") $(cat "$work/own.err")"
fi
finish
