# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The caller's variables (below) are set where this is sourced.
# shellcheck disable=SC2154
# The development run's configuration of each server, sourced by
# scripts/serve: a small main configuration of the server's own that
# includes the file the Debian package ships (servers/NAME/ of this
# repository) as it is, and lays over it, by the server's own include or
# override, only what a run on this machine needs: the loopback port, the
# run folder, the foreground, the page, and the program with its variables.
#
# dev_conf SERVER FOLDER prints the configuration (BusyBox httpd: the
# settings of scripts/servers/busybox/run) and writes beside it, into
# FOLDER, what it includes; from the caller it takes
#   port      the port on 127.0.0.1
#   program   the vindle2.cgi to run, metadata the metadata file
#   web       the page's folder
#   run       the run folder (pid file, buffered bodies, temporary files)
#   sockets   the folder of the Unix sockets (short, no blank)
#   user      whom a server started as root runs the program as (empty:
#             nobody else)
#   extra_env more NAME=VALUE variables for the program
# Every path and value goes into a configuration as it is, so
# dev_conf_check refuses, first, what a configuration cannot hold.

DEV_SHIPPED=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../servers" && pwd)

# dev_conf_check: fails with a message naming the first path or value that
# cannot stand in a configuration as it is (a double quote, backslash,
# dollar sign, control character), or a variable that is not NAME=VALUE.
dev_conf_check() {
	local text pair
	for pair in "${extra_env[@]}"; do
		[[ $pair =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] || {
			echo "--env wants NAME=VALUE, not '$pair'"
			return 1
		}
	done
	for text in "$program" "$metadata" "$web" "$run" "$sockets" "${extra_env[@]}"; do
		case $text in
		*'"'* | *\\* | *'$'* | *[[:cntrl:]]*)
			echo "cannot write '$text' into the configuration (no \", \\, \$ or control character)"
			return 1
			;;
		esac
	done
}

# The program's variables, NAME=VALUE one a line: its log lines on the
# terminal, the metadata file, then each extra one.
dev_program_env() {
	echo "ZV_LOG_STDERR=1"
	echo "VINDLE_METADATA_FILE=$metadata"
	[ ${#extra_env[@]} -eq 0 ] || printf '%s\n' "${extra_env[@]}"
}

dev_conf_lighttpd() {
	local environment='' pair account=''
	while IFS= read -r pair; do
		environment+="${environment:+,
}    \"${pair%%=*}\" => \"${pair#*=}\""
	done < <(dev_program_env)
	[ -z "$user" ] || account="server.username = \"$user\"
server.groupname = \"$user\"
"
	cat << EOF
# vindle2.cgi behind lighttpd 1.4 in the foreground on 127.0.0.1:$port, for
# scripts/serve.  The error log, and with it the standard error of every CGI
# process, is standard error: there is no server.errorlog.
server.modules = ("mod_setenv")
server.bind = "127.0.0.1"
server.port = $port
${account}server.document-root = "$web"
server.upload-dirs = ("$run/uploads")
index-file.names = ("index.html")
mimetype.assign = (
  ".html" => "text/html;charset=utf-8",
  ".css" => "text/css;charset=utf-8",
  ".js" => "text/javascript;charset=utf-8",
  ".png" => "image/png",
)

include "$DEV_SHIPPED/lighttpd/50-vindle2.conf"

# The program of this run and its variables, over the module's.
\$HTTP["url"] == "/cgi-bin/vindle2.cgi" {
  alias.url := ("/cgi-bin/vindle2.cgi" => "$program")
  setenv.set-environment = (
$environment
  )
}
EOF
}

dev_conf_apache2() {
	local modules=/usr/lib/apache2/modules setenv='' pair account=''
	while IFS= read -r pair; do
		setenv+="
	SetEnv ${pair%%=*} \"${pair#*=}\""
	done < <(dev_program_env)
	[ -z "$user" ] || account="User $user
Group $user"
	cat << EOF
# vindle2.cgi behind Apache 2.4 with mod_cgid in the foreground on
# 127.0.0.1:$port, for scripts/serve: the least a foreground Apache needs
# (what Debian's apache2.conf, ports.conf and the enabled modules give).
ServerRoot "$run"
DefaultRuntimeDir "$run"
PidFile "$run/apache2.pid"
Mutex file:$sockets default
ServerName 127.0.0.1
Listen 127.0.0.1:$port
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_host_module $modules/mod_authz_host.so
LoadModule alias_module $modules/mod_alias.so
LoadModule cgid_module $modules/mod_cgid.so
LoadModule env_module $modules/mod_env.so
LoadModule dir_module $modules/mod_dir.so
LoadModule mime_module $modules/mod_mime.so
$account
# The error log, and with it the program's standard error, is standard error.
ErrorLog /dev/stderr
ScriptSock "$sockets/cgid.sock"
TypesConfig /dev/null
AddType text/html;charset=utf-8 .html
AddType text/css;charset=utf-8 .css
AddType text/javascript;charset=utf-8 .js

# The page.
DocumentRoot "$web"
DirectoryIndex index.html

Include "$DEV_SHIPPED/apache2/vindle2.conf"

# The program of this run and its variables, over the snippet's.
<Location /cgi-bin/vindle2.cgi>
	ScriptAlias "$program"$setenv
</Location>
EOF
}

# nginx resolves the snippet's "include fastcgi_params" against the folder
# of its main configuration: there, a fastcgi_params of this run adds the
# program's variables to Debian's.
dev_conf_nginx() {
	local folder=$1 pair temp temp_paths='' account=''
	{
		echo "# Debian's parameters and the program's variables, for scripts/serve."
		echo "include /etc/nginx/fastcgi_params;"
		while IFS= read -r pair; do
			echo "fastcgi_param ${pair%%=*} \"${pair#*=}\";"
		done < <(dev_program_env)
	} > "$folder/fastcgi_params"
	for temp in client_body fastcgi proxy uwsgi scgi; do
		temp_paths+="
	${temp}_temp_path \"$run/temp/$temp\";"
	done
	[ -z "$user" ] || account="user $user $user;"
	cat << EOF
# vindle2.cgi behind nginx in the foreground on 127.0.0.1:$port, through
# fcgiwrap, for scripts/serve: the least a foreground nginx needs (what
# Debian's nginx.conf gives).
daemon off;
master_process on;
worker_processes 1;
$account
pid "$run/nginx.pid";
# The error log, and with it the program's standard error, is standard error.
error_log stderr;
events {
	worker_connections 256;
}
http {
	access_log off;
	include /etc/nginx/mime.types;$temp_paths

	server {
		listen 127.0.0.1:$port;
		# The page.
		root "$web";
		index index.html;

		include "$DEV_SHIPPED/nginx/vindle2.conf";
		# The program of this run and fcgiwrap's socket, over the snippet's.
		set \$vindle2_program "$program";
		set \$vindle2_fcgiwrap "$sockets/fcgiwrap/fcgiwrap.socket";
	}
}
EOF
}

dev_conf_busybox() {
	cat << EOF
# vindle2.cgi behind BusyBox httpd in the foreground on 127.0.0.1:$port: the
# settings of scripts/servers/busybox/run, for scripts/serve.  httpd's
# messages and the program's log lines go to httpd's standard error.
HTTPD_ADDRESS=127.0.0.1:$port
HTTPD_HOME=$run/home
HTTPD_CONF=$DEV_SHIPPED/busybox/httpd.conf
HTTPD_PROGRAM=$program
HTTPD_WEB=$web
HTTPD_USER=$user
# Each other line is a variable for the program.
$(dev_program_env)
EOF
}

dev_conf() {
	"dev_conf_$1" "$2"
}
