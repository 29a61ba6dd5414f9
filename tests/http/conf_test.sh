#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The generators of scripts/servers/NAME/conf: each server's own check
# accepts what device mode prints (what docs/deployment.md tells a device to
# install) and what --dev prints; device mode leaves the program's log lines
# to syslog and --dev sends them to the terminal; and each generator refuses,
# with status 2, what its configuration cannot hold; BusyBox's run refuses
# settings it cannot read.  A server that is not
# installed is left out of the syntax checks.
#
# usage: conf_test.sh
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

servers=$HTTP_HERE/../../scripts/servers

# check_syntax NAME FILE: the server's own check of a configuration file.
check_syntax() {
	local name=$1 file=$2 tool
	case $name in
	lighttpd) tool=lighttpd ;;
	apache2) tool=apache2 ;;
	nginx) tool=nginx ;;
	*) return 0 ;;
	esac
	tool=$(tool_path "$tool") || {
		echo "$name is not installed: its syntax is not checked"
		return 0
	}
	local dir=$work/$name.check
	mkdir -p "$dir/temp"
	case $name in
	lighttpd) "$tool" -tt -f "$file" ;;
	# A device's Apache and nginx hold the device's part inside their own
	# configuration: the least that loads it.
	apache2)
		if ! grep -q '^ServerRoot' "$file"; then
			{
				echo "ServerRoot \"$dir\""
				echo "ServerName 127.0.0.1"
				echo "ErrorLog /dev/null"
				echo "Listen 127.0.0.1:1"
				for module in mpm_event authz_core alias cgid env; do
					echo "LoadModule ${module}_module /usr/lib/apache2/modules/mod_$module.so"
				done
				echo "Include \"$file\""
			} > "$dir/apache2.conf"
			file=$dir/apache2.conf
		fi
		"$tool" -t -f "$file"
		;;
	nginx)
		if ! grep -q '^http {' "$file"; then
			printf 'pid "%s/nginx.pid";\nevents {}\nhttp {\n\tinclude "%s";\n}\n' "$dir" "$file" \
			    > "$dir/nginx.conf"
			file=$dir/nginx.conf
		fi
		"$tool" -t -q -p "$dir" -c "$file" -e stderr
		;;
	esac
}

for name in lighttpd apache2 nginx busybox; do
	conf=$servers/$name/conf
	mkdir -p "$work/$name.run/temp"
	"$conf" > "$work/$name.device" || fail "$name: device mode failed"
	"$conf" --dev --run "$work/$name.run" --listen 127.0.0.1:1 --env LD_LIBRARY_PATH=/opt/lib \
	    > "$work/$name.dev" || fail "$name: --dev failed"
	grep -q /usr/lib/cgi-bin/vindle2.cgi "$work/$name.device" ||
		fail "$name: device mode does not run the installed program"
	! grep -q ZV_LOG_STDERR "$work/$name.device" || fail "$name: device mode logs to the terminal"
	grep -q 'ZV_LOG_STDERR.*1' "$work/$name.dev" || fail "$name: --dev does not log to the terminal"
	grep -q 'LD_LIBRARY_PATH.*/opt/lib' "$work/$name.dev" || fail "$name: --dev lost an --env"
	for mode in device dev; do
		check_syntax "$name" "$work/$name.$mode" > "$work/$name.$mode.check" 2>&1 || {
			fail "$name: the server refuses what $mode mode prints:"
			cat "$work/$name.$mode.check"
		}
	done

	# Each refusal (what it is|the options): status 2, a message, nothing
	# on standard output.
	while IFS='|' read -r what args; do
		[ -n "$what" ] || continue
		status=0
		# shellcheck disable=SC2086 # the arguments of a row are words
		"$conf" $args > "$work/refused.out" 2> "$work/refused.err" || status=$?
		if [ "$status" != 2 ] || ! [ -s "$work/refused.err" ] || [ -s "$work/refused.out" ]; then
			fail "$name: $what: status $status, '$(cat "$work/refused.err")'"
		fi
	done << 'ROWS'
port 0|--listen 0
port over 65535|--listen 65536
port not a number|--listen 80x
address not IPv4|--listen local:80
quote in a path|--program /a"b
backslash in a path|--metadata /a\b
dollar in a value|--env X=$HOME
env without a value|--env X
env with a bad name|--env 1X=a
unknown option|--root /
option without value|--program
dev without run|--dev
ROWS
done
# BusyBox's run starts nothing on settings it cannot read (these name no
# httpd.conf, so that even a run that took them would not serve).
printf 'HTTPD_HOME=%s\nHTTPD_CONF=%s\nnot a setting\n' "$work/home" "$work/none" > "$work/bad.settings"
status=0
"$servers/busybox/run" "$work/bad.settings" > /dev/null 2> "$work/run.err" || status=$?
if [ "$status" != 2 ] || ! grep -q "not a setting" "$work/run.err"; then
	fail "busybox/run: a line that is not NAME=VALUE: status $status, '$(cat "$work/run.err")'"
fi
status=0
"$servers/busybox/run" "$work/none.settings" > /dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "busybox/run: missing settings: status $status"
# A program installed in the home's own cgi-bin folder (OpenWrt's
# /www/cgi-bin) stays as it is: neither replaced by a link to itself, as
# BusyBox's ln -sfn would, nor a start that stops at ln.  httpd cannot bind
# the address, so it ends at once.
mkdir -p "$work/own/cgi-bin"
printf 'the program\n' > "$work/own/cgi-bin/vindle2.cgi"
printf 'HTTPD_ADDRESS=192.0.2.1:1\nHTTPD_HOME=%s\nHTTPD_CONF=%s\nHTTPD_PROGRAM=%s\nHTTPD_USER=\n' \
	"$work/own" "$servers/busybox/httpd.conf" "$work/own/cgi-bin/vindle2.cgi" > "$work/own.settings"
timeout 10 "$servers/busybox/run" "$work/own.settings" > /dev/null 2> "$work/own.err" || true
if [ -L "$work/own/cgi-bin/vindle2.cgi" ] || grep -q '^ln:' "$work/own.err" ||
	[ "$(cat "$work/own/cgi-bin/vindle2.cgi" 2> /dev/null)" != 'the program' ]; then
	fail "busybox/run: the program in the home's cgi-bin folder: $(ls -l "$work/own/cgi-bin") $(cat "$work/own.err")"
fi
# An option a mode has no place for.
! "$servers/apache2/conf" --listen 80 > /dev/null 2>&1 || fail "apache2: device mode took --listen"
! "$servers/lighttpd/conf" --socket /s > /dev/null 2>&1 || fail "lighttpd: took --socket"
finish
