# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The options of every scripts/servers/NAME/conf, read and checked in one
# place; sourced, by scripts/serve too.  A generator sets CONF_NAME, CONF_DEVICE_OPTIONS and
# CONF_DEV_OPTIONS (the options it takes in each mode) and calls
# conf_read_options "$@".
#
#   --dev               development mode: a whole configuration for the
#                       server in the foreground on this machine, its error
#                       log and the program's log lines on the terminal
#                       (ZV_LOG_STDERR=1).  Without it, device mode: what a
#                       device installs, with the installed paths as
#                       defaults, and the program's log lines go to the
#                       system log.
#   --listen ADDRESS    [IP:]PORT to listen on (device: 80 on every address;
#                       --dev: 127.0.0.1:8080)
#   --program FILE      the vindle2.cgi for /cgi-bin/vindle2.cgi
#                       (/usr/lib/cgi-bin/vindle2.cgi)
#   --metadata FILE     the metadata file getAllMetadata reads, given to the
#                       program as VINDLE_METADATA_FILE
#                       (/usr/share/vindle/metadata.json)
#   --web DIR           the page served at / (device: none; --dev: web/ of
#                       this repository)
#   --run DIR           a folder for the server's own files: its pid file,
#                       buffered bodies, temporary files
#   --socket FILE       the Unix socket between the server and what runs the
#                       program (mod_cgid's daemon, fcgiwrap)
#   --user NAME         whom the server runs the program as when started as
#                       root (device: www-data; --dev: nobody else)
#   --env NAME=VALUE    one more variable for the program (LD_LIBRARY_PATH)
#
# Every path and value goes into the configuration as it is, so each is
# checked first: no double quote, backslash, dollar sign or control
# character.

INSTALLED_PROGRAM=/usr/lib/cgi-bin/vindle2.cgi
INSTALLED_METADATA=/usr/share/vindle/metadata.json
# Whom a server started as root runs the program as (scripts/serve's too).
WEB_USER=www-data
DEV_LISTEN=127.0.0.1:8080
CONF_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

conf_usage() {
	sed -n '/^# usage:/,/^[^#]/{/^#/p;}' "$0" | sed 's/^# \{0,1\}//'
	sed -n '/^#   --dev/,/^#$/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
	echo "Device mode takes: $CONF_DEVICE_OPTIONS; --dev takes: $CONF_DEV_OPTIONS."
}

conf_fail() {
	echo "$CONF_NAME: $*" >&2
	exit 2
}

# conf_check_plain TEXT...: refuses a text that cannot stand in the
# configuration as it is.
conf_check_plain() {
	local text
	for text in "$@"; do
		case $text in
		*'"'* | *\\* | *'$'* | *[[:cntrl:]]*) conf_fail "cannot write '$text' into the configuration (no \", \\, \$ or control character)" ;;
		esac
	done
}

# conf_read_options ARG...: sets dev (0 or 1), listen_ip (empty: every
# address), listen_port, program, metadata, web, run, socket, user,
# extra_env and given (the options given, each between blanks).
conf_read_options() {
	dev=0 program=$INSTALLED_PROGRAM metadata=$INSTALLED_METADATA web=''
	run='' socket='' extra_env=() given=' '
	local listen='' user_set=0 web_set=0 option
	while [ $# -gt 0 ]; do
		option=$1
		case $option in
		-h | --help)
			conf_usage
			exit 0
			;;
		--dev)
			dev=1
			shift
			continue
			;;
		--listen | --program | --metadata | --web | --run | --socket | --user | --env) ;;
		*) conf_fail "unknown option '$option' (--help lists them)" ;;
		esac
		[ $# -ge 2 ] || conf_fail "$option wants a value"
		case $option in
		--listen) listen=$2 ;;
		--program) program=$2 ;;
		--metadata) metadata=$2 ;;
		--web) web=$2 web_set=1 ;;
		--run) run=$2 ;;
		--socket) socket=$2 ;;
		--user) user=$2 user_set=1 ;;
		--env) extra_env+=("$2") ;;
		esac
		given+="${option#--} "
		shift 2
	done
	local allowed=$CONF_DEVICE_OPTIONS mode=device
	[ "$dev" = 0 ] || allowed=$CONF_DEV_OPTIONS mode=--dev
	for option in $given; do
		[[ " $allowed " == *" $option "* ]] || conf_fail "--$option does not apply in $mode mode (it takes: $allowed)"
	done
	if [ "$user_set" = 0 ]; then
		user=$WEB_USER
		[ "$dev" = 0 ] || user=''
	fi
	[ "$dev" = 0 ] || [ "$web_set" = 1 ] || web=$CONF_SOURCE/web
	if [ -z "$listen" ]; then
		listen=80
		[ "$dev" = 0 ] || listen=$DEV_LISTEN
	fi
	conf_read_listen "$listen"
	[ "$dev" = 0 ] || [ -n "$run" ] || [[ " $allowed " != *" run "* ]] || conf_fail "--dev wants --run DIR"
	local pair
	for pair in "${extra_env[@]}"; do
		[[ $pair =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] || conf_fail "--env wants NAME=VALUE, not '$pair'"
	done
	[[ $user =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]*$ ]] || [ -z "$user" ] || conf_fail "no user '$user'"
	conf_check_plain "$program" "$metadata" "$web" "$run" "$socket" "${extra_env[@]}"
}

# port_number TEXT: TEXT as a TCP port, from 1 to 65535 without leading
# zeros; fails on anything else (scripts/serve's --port too).
port_number() {
	# At most five digits, so that the arithmetic cannot overflow.
	[[ $1 =~ ^[0-9]{1,5}$ ]] || return 1
	((10#$1 >= 1 && 10#$1 <= 65535)) || return 1
	echo $((10#$1))
}

# conf_read_listen [IP:]PORT: sets listen_ip and listen_port, the port
# without leading zeros.
conf_read_listen() {
	local port=${1##*:}
	listen_ip=''
	[ "$port" = "$1" ] || listen_ip=${1%:*}
	listen_port=$(port_number "$port") ||
		conf_fail "--listen wants [IP:]PORT with a port from 1 to 65535, not '$1'"
	[ -z "$listen_ip" ] || [[ $listen_ip =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] ||
		conf_fail "--listen wants an IPv4 address before the port, not '$listen_ip'"
}

# conf_listen: the address as [IP:]PORT.
conf_listen() { echo "${listen_ip:+$listen_ip:}$listen_port"; }

# conf_program_env: the program's variables, NAME=VALUE one a line: the
# metadata file, ZV_LOG_STDERR=1 in development mode, then each --env.
conf_program_env() {
	echo "VINDLE_METADATA_FILE=$metadata"
	[ "$dev" = 0 ] || echo "ZV_LOG_STDERR=1"
	[ ${#extra_env[@]} -eq 0 ] || printf '%s\n' "${extra_env[@]}"
}

# conf_written_by: the header's note of what printed the file.
conf_written_by() {
	local mode=device
	[ "$dev" = 0 ] || mode=development
	echo "written by scripts/servers/$CONF_NAME/conf, $mode mode"
}
