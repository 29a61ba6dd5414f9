#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages as an administrator installs them beside each web server, in
# a Debian root of the test's own (scripts/debian-root makes it while the
# suites' packages are installed; the test never reaches the network): an
# overlay over that root, in a mount and PID namespace of the test's own, so
# that whatever it mounts or starts ends with it.  There it installs vindle2
# and libvindle-platform1 with lighttpd, Apache, nginx with fcgiwrap and
# BusyBox from the root's apt cache, switches each server's file on with
# the server's own tool (lighty-enable-mod, a2enmod and a2enconf, an include
# in nginx's default site; BusyBox httpd through scripts/servers/busybox/run
# with its defaults), starts the server on a loopback port and asks both
# methods, and once more with the file's access rule switched on, which
# must refuse a loopback client; then it switches each file off, purges vindle2 and starts each
# server again: it must still start and answer.  So must lighttpd and
# Apache with their files left on, once vindle2 is removed and once it is
# purged.
#
# usage: servers_root.sh ROOT PACKAGES ARCH VERSION WORK
#   ROOT      the Debian root (scripts/debian-root FOLDER: FOLDER/root)
#   PACKAGES  the folder the packages were built into (make_packages.sh)
#   WORK      this test's own folder (emptied first, removed at the end)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/../..

if [ "${1:-}" != --inside ]; then
	[ $# -eq 5 ] || {
		sed -n 's/^# usage: //p' "$0" >&2
		exit 2
	}
	root=$1 packages=$2 arch=$3 version=$4 work=$5
	[ "$(id -u)" = 0 ] || {
		echo "the servers' test mounts and chroots: it needs root"
		exit 1
	}
	[ -d "$root/var/cache/apt/archives" ] || {
		echo "no Debian root $root: scripts/install-packages packaging makes it (as root)"
		exit 1
	}
	for package in vindle2 libvindle-platform1; do
		[ -f "$packages/${package}_$version-1_$arch.deb" ] || {
			echo "no package ${package}_$version-1_$arch.deb in $packages"
			exit 1
		}
	done
	rm -rf "$work"
	mkdir -p "$work/upper" "$work/overlay" "$work/merged"
	status=0
	unshare --mount --propagation private --pid --fork --kill-child \
	    bash "$0" --inside "$@" || status=$?
	rm -rf "$work"
	exit "$status"
fi

# Inside: PID 1 of a namespace of the test's own.
shift
root=$1 packages=$2 arch=$3 version=$4 work=$5
merged=$work/merged
# shellcheck source=../../scripts/servers/common.sh
source "$top/scripts/servers/common.sh"
failures=0
fail() {
	echo "FAIL $*"
	failures=$((failures + 1))
}
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/overlay" "$merged"
mount -t proc proc "$merged/proc"

# in_root COMMAND...: COMMAND in the root, with a plain environment; what
# runs in the background starts as IN_ROOT COMMAND..., which is COMMAND's
# process itself.
IN_ROOT=(chroot "$merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
in_root() { "${IN_ROOT[@]}" "$@"; }

# Installing starts no service: a policy that forbids it, as in a
# container.
printf '#!/bin/sh\nexit 101\n' > "$merged/usr/sbin/policy-rc.d"
chmod 755 "$merged/usr/sbin/policy-rc.d"
debs=()
for package in vindle2 libvindle-platform1; do
	cp "$packages/${package}_$version-1_$arch.deb" "$merged/tmp/"
	debs+=("/tmp/${package}_$version-1_$arch.deb")
done
SERVERS=(lighttpd apache2 nginx busybox)
if ! in_root apt-get install -y -q --no-download --no-install-recommends \
    lighttpd apache2 nginx fcgiwrap busybox > "$work/install.log" 2>&1 ||
    ! in_root dpkg -i "${debs[@]}" >> "$work/install.log" 2>&1; then
	tail -n 30 "$work/install.log"
	echo "the packages do not install beside the servers"
	exit 1
fi
cp "$top/scripts/servers/busybox/run" "$merged/usr/local/sbin/vindle2-busybox"

# switch SERVER on|off: the server's file, by the server's own tool (nginx:
# the include in the default site, as an administrator writes it).
switch() {
	local site=$merged/etc/nginx/sites-available/default
	case $1:$2 in
	lighttpd:on) in_root lighty-enable-mod vindle2 ;;
	lighttpd:off) in_root lighty-disable-mod vindle2 ;;
	apache2:on) in_root a2enmod -q cgid && in_root a2enconf -q vindle2 ;;
	apache2:off) in_root a2disconf -q vindle2 ;;
	nginx:on) sed -i 's|^\tserver_name _;|&\n\tinclude snippets/vindle2.conf;|' "$site" ;;
	nginx:off) sed -i '/include snippets\/vindle2.conf;/d' "$site" ;;
	busybox:*) ;;
	esac
}

# listen_on SERVER PORT: the server's own configuration listens on
# 127.0.0.1:PORT alone.
listen_on() {
	local port=$2
	case $1 in
	lighttpd)
		sed -i -E "s/^server\.port .*/server.port = $port/; /^server\.bind /d" \
		    "$merged/etc/lighttpd/lighttpd.conf"
		sed -i -E 's/^server\.port /server.bind = "127.0.0.1"\n&/' "$merged/etc/lighttpd/lighttpd.conf"
		# Its IPv6 socket would listen on every address.
		sed -i 's|^include_shell "/usr/share/lighttpd/use-ipv6.pl|#&|' "$merged/etc/lighttpd/lighttpd.conf"
		;;
	apache2) sed -i -E "s/^Listen .*/Listen 127.0.0.1:$port/" "$merged/etc/apache2/ports.conf" ;;
	nginx)
		sed -i -E "s/^\tlisten .*default_server;/\tlisten 127.0.0.1:$port default_server;/" \
		    "$merged/etc/nginx/sites-available/default"
		;;
	busybox) echo "HTTPD_ADDRESS=127.0.0.1:$port" > "$merged/etc/vindle2/busybox.conf" ;;
	esac
}
# Only IPv4 loopback: the default site's IPv6 line goes.
sed -i '/^\tlisten \[::\]/d' "$merged/etc/nginx/sites-available/default"

# start SERVER: the server in the foreground, as its service would run it;
# sets pids (nginx: fcgiwrap too, on the socket Debian's fcgiwrap.socket
# unit makes: /run/fcgiwrap.socket, www-data's, 0660).
pids=()
start() {
	local log=$work/$1.log command=()
	if [ "$1" = nginx ]; then
		rm -f "$merged/run/fcgiwrap.socket"
		python3 "$work/socket-unit.py" "$merged/run/fcgiwrap.socket" "$(in_root id -u www-data)" \
		    chroot "$merged" setpriv --reuid=www-data --regid=www-data --init-groups \
		    /usr/sbin/fcgiwrap -f < /dev/null >> "$log" 2>&1 &
		pids+=($!)
		for _ in $(seq 100); do
			[ -S "$merged/run/fcgiwrap.socket" ] && break
			sleep 0.05
		done
	fi
	case $1 in
	lighttpd) command=(lighttpd -D -f /etc/lighttpd/lighttpd.conf) ;;
	# apache2ctl makes Apache's run folders (mod_cgid's socks/ among them)
	# and checks the configuration; Apache then runs in the foreground.
	apache2)
		in_root apache2ctl configtest >> "$log" 2>&1 || true
		# shellcheck disable=SC2016 # the root's shell expands it
		command=(sh -c '. /etc/apache2/envvars && exec apache2 -DFOREGROUND')
		;;
	nginx) command=(nginx -g 'daemon off;') ;;
	# Without vindle2, BusyBox httpd as it comes.
	busybox)
		command=(/usr/local/sbin/vindle2-busybox)
		[ -e "$merged/etc/vindle2/httpd.conf" ] ||
			command=(busybox httpd -f -p "127.0.0.1:$port" -h /srv/www)
		;;
	esac
	"${IN_ROOT[@]}" "${command[@]}" < /dev/null >> "$log" 2>&1 &
	pids=("$!" "${pids[@]}")
}
# What Debian's fcgiwrap.socket does: the listening socket, www-data's, 0660,
# handed to fcgiwrap as its standard input.
cat > "$work/socket-unit.py" << 'UNIT'
import os, socket, sys
path, user, command = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
if os.path.exists(path):
    os.unlink(path)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
os.chown(path, user, user)
os.chmod(path, 0o660)
listener.listen(16)
os.dup2(listener.fileno(), 0)
os.execvp(command[0], command)
UNIT

stop() {
	local pid
	for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
	for pid in "${pids[@]}"; do
		for _ in $(seq 100); do
			kill -0 "$pid" 2> /dev/null || break
			sleep 0.1
		done
		kill -KILL "$pid" 2> /dev/null || true
		wait "$pid" 2> /dev/null || true
	done
	pids=()
}

port_taken() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
# serve SERVER: the server up on a free port (another while the one picked
# is taken); sets port.  Fails when it does not come up.
serve() {
	local name=$1 code
	for _ in $(seq 10); do
		port=$(pick_port)
		port_taken "$port" && continue
		listen_on "$name" "$port"
		start "$name"
		for _ in $(seq 150); do
			kill -0 "${pids[0]}" 2> /dev/null || break
			code=$(curl -s -o /dev/null --max-time 2 -w '%{http_code}' "http://127.0.0.1:$port/" || true)
			[ "${code:-000}" = 000 ] || return 0
			sleep 0.1
		done
		stop
		# Another program took the port meanwhile: another.
		port_taken "$port" || break
	done
	echo "$name did not come up; its messages:"
	tail -n 20 "$work/$name.log"
	return 1
}

# ask SERVER CASE: the answer of the end-to-end case, byte for byte.
ask() {
	local cases=$top/tests/e2e/cases
	if ! curl -s --max-time 20 -H 'Content-Type: application/json' --data-binary "@$cases/$2/body" \
	    "http://127.0.0.1:$port/cgi-bin/vindle2.cgi" > "$work/$1.$2" ||
	    ! cmp -s <(tail -n +3 "$cases/$2/expected") "$work/$1.$2"; then
		fail "$1: not the answer of the case $2:"
		head -c 600 "$work/$1.$2"
		tail -n 5 "$work/$1.log" "$merged/var/log/$1/error.log" 2> /dev/null
	fi
}

# Each installed file and the comment lines of its access rule, which an
# administrator switches on by taking the leading # away.
declare -A FILES=([lighttpd]=/etc/lighttpd/conf-available/50-vindle2.conf
	[apache2]=/etc/apache2/conf-available/vindle2.conf [nginx]=/etc/nginx/snippets/vindle2.conf
	[busybox]=/etc/vindle2/httpd.conf)
# shellcheck disable=SC2016 # the $ is the server's
declare -A RULES=([lighttpd]='^\t#(\$HTTP\["remoteip"\]|\turl\.access-deny|\})'
	[apache2]='^\t#Require ip ' [nginx]='^\t#(allow|deny) ' [busybox]='^#[AD]:')

# refused SERVER: with the access rule on, which lets only 192.0.2.0/24 ask,
# the server refuses a loopback client with 403 before the program runs.
refused() {
	local file=$merged${FILES[$1]} code
	cp "$file" "$work/$1.shipped"
	sed -i -E "/${RULES[$1]}/s/#//" "$file"
	if cmp -s "$file" "$work/$1.shipped"; then
		fail "$1: no access rule to switch on"
	elif serve "$1"; then
		code=$(curl -s -o /dev/null --max-time 20 -w '%{http_code}' -H 'Content-Type: application/json' \
		    --data-binary '{"method":"getSupportedVersions"}' "http://127.0.0.1:$port/cgi-bin/vindle2.cgi" || true)
		[ "$code" = 403 ] || fail "$1: with its access rule on, a loopback client gets $code, not 403"
		stop
	else
		fail "$1: does not start with its access rule on"
	fi
	cp "$work/$1.shipped" "$file"
}

for name in "${SERVERS[@]}"; do
	switch "$name" on > "$work/$name.log" 2>&1 || {
		fail "$name: its file does not switch on: $(cat "$work/$name.log")"
		continue
	}
	if serve "$name"; then
		ask "$name" versions
		ask "$name" metadata-bundled-sample
		stop
		refused "$name"
	else
		fail "$name: does not start with vindle2's file on"
	fi
	switch "$name" off >> "$work/$name.log" 2>&1 || fail "$name: its file does not switch off"
done

in_root dpkg --purge vindle2 > "$work/purge.log" 2>&1 || {
	cat "$work/purge.log"
	fail "vindle2 does not purge"
}
for file in lighttpd/conf-available/50-vindle2.conf apache2/conf-available/vindle2.conf \
	nginx/snippets/vindle2.conf vindle2/httpd.conf; do
	[ ! -e "$merged/etc/$file" ] || fail "purged, vindle2 leaves /etc/$file"
done
# still_starts WHEN SERVER...: each server starts and answers.
still_starts() {
	local when=$1 name
	shift
	for name in "$@"; do
		if serve "$name"; then
			stop
		else
			fail "$name: does not start $when"
		fi
	done
}
still_starts "once vindle2 is purged" "${SERVERS[@]}"

# Removed, then purged, with lighttpd's and Apache's files still switched
# on: removed, the files stay; purged, they go with the links that named
# them.  (An include in an nginx site is the administrator's own line.)
in_root dpkg -i "${debs[0]}" > "$work/again.log" 2>&1 || fail "vindle2 does not install again"
for name in lighttpd apache2; do
	switch "$name" on >> "$work/again.log" 2>&1 || fail "$name: its file does not switch on again"
done
in_root dpkg --remove vindle2 >> "$work/again.log" 2>&1 || fail "vindle2 is not removed"
still_starts "with its file on once vindle2 is removed" lighttpd apache2
in_root dpkg --purge vindle2 >> "$work/again.log" 2>&1 || fail "vindle2 does not purge"
still_starts "with its file on once vindle2 is purged" lighttpd apache2

# Every server stopped: nothing runs in the namespace but this script.
left=$(for process in "$merged"/proc/[0-9]*; do
	[ "${process##*/}" = 1 ] || [ "${process##*/}" = "$BASHPID" ] || tr '\0' ' ' < "$process/cmdline"
done 2> /dev/null)
[ -z "$left" ] || fail "still running once stopped: $left"

if [ "$failures" -gt 0 ]; then
	echo "$failures check(s) failed"
	exit 1
fi
echo "$arch: vindle2 answers behind ${SERVERS[*]} in a Debian root; purged, each server still starts"
