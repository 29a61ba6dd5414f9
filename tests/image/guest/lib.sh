# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# The parts of the image suite, run by the guest's init (BusyBox ash).  The
# image's folders: /vindle/bin the AArch64 program, its stand-ins in the
# loader's own folder; /vindle/tests/e2e the case folders and their defaults;
# /vindle/case_runner the one case runner, static; /musl the musl tree;
# /firmware/SYSTEM each firmware tree's program in a root of its own;
# /vindle/http the HTTP table's requests; /vindle/library-check the library
# check's folder, /vindle/broken a broken set of libraries for it;
# /vindle/image/settings the build's values (VINDLE_METADATA_MAX_BYTES).
set -a
# shellcheck source=/dev/null # written by build.sh
. /vindle/image/settings
set +a
runner=/vindle/case_runner
cases=/vindle/tests/e2e/cases
passed=0 failed=0 part_passed=0 part_failed=0

# report PASS|FAIL NAME [WHY]: one result line on the console.
report() {
	echo "@@ $1 $2${3:+ $3}"
	if [ "$1" = PASS ]; then
		passed=$((passed + 1)) part_passed=$((part_passed + 1))
	else
		failed=$((failed + 1)) part_failed=$((part_failed + 1))
	fi
}
part_begin() {
	part_passed=0 part_failed=0 part_start=$(date +%s)
	echo "@@ BEGIN $1"
}
part_end() {
	echo "@@ PART $1 passed $part_passed failed $part_failed in $(($(date +%s) - part_start)) s"
}

# wait_for TEST PATH: whether test TEST PATH holds within 5 s.
wait_for() {
	tries=0
	until test "$1" "$2"; do
		[ "$tries" -lt 50 ] || return 1
		tries=$((tries + 1))
		sleep 0.1
	done
}

# show TEXT: TEXT on the console, indented, at most 40 lines.
show() { printf '%s\n' "$1" | head -n 40 | sed 's/^/    /'; }

# run_table PART PROGRAM LIBDIR: every case through the runner.  Nothing
# skips here: the image has all that any case needs.
run_table() {
	names=$("$runner" --list "$cases" image) || { report FAIL "$1/list" "the cases cannot be listed"; return; }
	[ -n "$names" ] || { report FAIL "$1/list" "no case"; return; }
	for name in $names; do
		if out=$("$runner" --libdir "$3" "$cases/$name" -- "$2" 2>&1 < /dev/null); then
			report PASS "$1/$name"
		else
			report FAIL "$1/$name" "$(printf '%s\n' "$out" | grep -m 1 -E '^(FAIL|SKIP) ')"
			show "$out"
		fi
	done
}

part_cases() { run_table cases /vindle/bin/vindle2.cgi /vindle/lib; }
part_musl() { run_table musl /musl/vindle2.cgi /musl/lib; }

# The log of a case as BusyBox syslogd writes it, without its time and host:
# "FACILITY.LEVEL vindle2.cgi: TEXT", with syslogd's names of the levels.
LEVELS='emerg alert crit err warn notice info debug'
expected_syslog() {
	while IFS= read -r line || [ -n "$line" ]; do
		number=${line#<}
		number=${number%%>*}
		# shellcheck disable=SC2086 # the words are the levels
		level=$(set -- $LEVELS; shift $((number % 8)); echo "$1")
		case $((number / 8)) in
		1) facility=user ;;
		*) facility=facility$((number / 8)) ;;
		esac
		printf '%s.%s vindle2.cgi: %s\n' "$facility" "$level" "${line#*>}"
	done < "$1"
}

# Each case that logs, with its log going to /dev/log (no ZV_LOG_STDERR):
# the lines in syslogd's file, in order, with their priorities, and the
# exit status of the case.
part_syslog() {
	grep -v '^ZV_LOG_STDERR=' /vindle/tests/e2e/defaults > /tmp/defaults-syslog
	for name in $("$runner" --list "$cases" image); do
		[ -f "$cases/$name/log" ] || continue
		before=$(wc -l < /var/log/messages)
		out=$("$runner" --no-compare --defaults /tmp/defaults-syslog --libdir /vindle/lib \
			"$cases/$name" -- /vindle/bin/vindle2.cgi 2>&1 < /dev/null)
		expected_syslog "$cases/$name/log" > /tmp/syslog.expected
		want=$(wc -l < /tmp/syslog.expected)
		tries=0
		while [ "$(($(wc -l < /var/log/messages) - before))" -lt "$want" ] && [ "$tries" -lt 50 ]; do
			tries=$((tries + 1))
			sleep 0.1
		done
		tail -n +$((before + 1)) /var/log/messages |
			sed -e 's/^[A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]\{8\} [^ ]* //' \
				-e 's/^\([^ ]* vindle2\.cgi\)\[[0-9][0-9]*\]: /\1: /' > /tmp/syslog.got
		status=$(cat "$cases/$name/status" 2> /dev/null || echo 0)
		if ! printf '%s\n' "$out" | grep -q "^RAN $name: exit $status\$"; then
			report FAIL "syslog/$name" "not exit $status"
			show "$out"
		elif ! cmp -s /tmp/syslog.expected /tmp/syslog.got; then
			report FAIL "syslog/$name" "syslogd's lines differ"
			show "$(diff /tmp/syslog.expected /tmp/syslog.got)"
		else
			report PASS "syslog/$name"
		fi
	done
}

# The stack table at small soft and hard limits, and the room it found.
part_stack() {
	if out=$(sh /vindle/stack_limit.sh /vindle/bin/vindle2.cgi "$cases" 2>&1); then
		report PASS stack/table
	else
		report FAIL stack/table
	fi
	show "$out"
}

# serve NAME ROOT SETTINGS: BusyBox httpd started in ROOT (chroot unless /)
# as a device starts it, by scripts/servers/busybox/run, as root; its
# settings name the port.
serve() {
	if [ "$2" = / ]; then
		sh /vindle/servers/busybox/run "$3" > "/tmp/$1.httpd" 2>&1 &
	else
		chroot "$2" /bin/sh /etc/vindle2/run /etc/vindle2/busybox.conf > "/tmp/$1.httpd" 2>&1 &
	fi
	server=$!
}

# answer_wrong ANSWER: empty when /tmp/answer.{head,body} is ANSWER
# (case:FILE, head or status:N), otherwise what is wrong with it.
CONTENT_TYPE_SENT=$(head -n 1 "$cases/versions/expected" | tr -d '\r')
answer_wrong() {
	status=$(head -n 1 /tmp/answer.head | cut -d ' ' -f 2)
	types=$(tr -d '\r' < /tmp/answer.head | grep -i '^content-type:' | tr '\n' ' ')
	case $1 in
	status:*)
		[ "$status" = "${1#status:}" ] || echo "HTTP status $status, not ${1#status:}"
		[ "$types" != "$CONTENT_TYPE_SENT " ] || echo "the program answered"
		return
		;;
	esac
	[ "$status" = 200 ] || echo "HTTP status $status, not 200"
	[ "$types" = "$CONTENT_TYPE_SENT " ] || echo "Content-Type headers '$types'"
	case $1 in
	# BusyBox httpd passes on the program's document after a HEAD answer's
	# head too; a client reads no body after HEAD.
	head) ;;
	case:*) cmp -s "${1#case:}" /tmp/answer.body || echo "body differs from $1" ;;
	esac
}

# ask_rows PREFIX PORT FOLDER: each row of FOLDER/rows ("NAME TIMES
# ANSWER") sent as often as it says, FOLDER/NAME.request byte for byte.
ask_rows() {
	while read -r name times answer; do
		i=0 wrong=''
		while [ "$i" -lt "$times" ] && [ -z "$wrong" ]; do
			if ! out=$(/vindle/http_client "$2" "$3/$name.request" /tmp/answer.head \
				/tmp/answer.body 2>&1 < /dev/null); then
				wrong=$out
			else
				wrong=$(answer_wrong "$answer" | tr '\n' ' ')
			fi
			i=$((i + 1))
		done
		if [ -z "$wrong" ]; then
			report PASS "$1/$name" "$times"
		else
			report FAIL "$1/$name" "send $i: $wrong"
			show "$(head -c 600 /tmp/answer.head /tmp/answer.body 2> /dev/null)"
			show "$(tail -n 5 "/tmp/${1##*/}.httpd")"
		fi
	done < "$3/rows"
}

# The HTTP table behind httpd with the stand-ins, on the loopback.
part_http() {
	cat > /tmp/busybox.conf <<- SETTINGS
		HTTPD_ADDRESS=127.0.0.1:8080
		HTTPD_HOME=/srv/www
		HTTPD_CONF=/vindle/servers/busybox/httpd.conf
		HTTPD_PROGRAM=/vindle/bin/vindle2.cgi
		HTTPD_USER=www-data
		VINDLE_METADATA_FILE=$cases/metadata/metadata.json
	SETTINGS
	serve http / /tmp/busybox.conf
	ask_rows http 8080 /vindle/http
	kill "$server" 2> /dev/null
	wait "$server" 2> /dev/null
}

# Each firmware tree's program, from its system's cgi-bin folder, behind
# httpd in a root of its own with its device libraries: one request of each
# method.
part_firmware() {
	port=8090
	for root in /firmware/*; do
		system=${root##*/}
		port=$((port + 1))
		align=$(cat "$root/etc/vindle2/page-align")
		# shellcheck disable=SC2154 # kernel_page is init's, read from /proc/self/smaps
		if [ "$align" -lt "$((kernel_page * 1024))" ]; then
			echo "@@ NOTE firmware/$system not run: linked for pages of $align bytes, as its system links it"
			continue
		fi
		sed -i "s/^HTTPD_ADDRESS=.*/HTTPD_ADDRESS=127.0.0.1:$port/" "$root/etc/vindle2/busybox.conf"
		chroot "$root" /bin/busybox --install -s /bin
		serve "$system" "$root" -
		ask_rows "firmware/$system" "$port" /vindle/firmware-http
		kill "$server" 2> /dev/null
		wait "$server" 2> /dev/null
	done
}

# The library check run on the device from its folder: the stand-ins pass,
# and a set whose libcgiparser drops a body's last byte fails, named.
part_libraries() {
	check=/vindle/library-check/check
	if out=$(sh "$check" --libdir /lib/aarch64-linux-gnu --jobs 2 2>&1 < /dev/null); then
		report PASS libraries/stand-ins
	else
		report FAIL libraries/stand-ins "the check fails the stand-ins"
		show "$out"
	fi
	out=$(sh "$check" --libdir /vindle/broken/cgiparser_drops_last_byte --jobs 2 2>&1 < /dev/null)
	status=$?
	if [ "$status" = 1 ] && printf '%s\n' "$out" |
		grep -q '^  FAILS    versions: libcgiparser (it holds with the stand-in libcgiparser'; then
		report PASS libraries/cgiparser_drops_last_byte "fails, naming libcgiparser"
	else
		report FAIL libraries/cgiparser_drops_last_byte "status $status, libcgiparser not named"
		show "$out"
	fi
}

# The judge's own check, never part of a passing run: the case versions
# with one byte of its answer changed must fail.
part_fault() {
	cp -r "$cases/versions" /tmp/versions-changed
	sed -i 's/getSupportedVersions/getSupportedVersionZ/' /tmp/versions-changed/expected
	if out=$("$runner" --libdir /lib/aarch64-linux-gnu /tmp/versions-changed -- \
		/vindle/bin/vindle2.cgi 2>&1 < /dev/null); then
		report PASS fault/versions-changed
	else
		report FAIL fault/versions-changed "$(printf '%s\n' "$out" | head -n 1)"
	fi
}
