#!/bin/sh
# SPDX-License-Identifier: MIT
# The library check: a device's own libcgiparser, libzvlog and libvindle
# against the program built from this tree, run from the check's folder (the
# program, the stand-ins, the probes, case_runner, elf_dyn and the case
# folders, which the build puts together) on the device itself or on a
# build machine.  docs/deployment.md ("Checking your own libraries") says
# what each line of the report means.
#
# A POSIX shell and what BusyBox gives (cat, cmp, cp, sed, grep, head, dd,
# tr, wc, ln, mkdir, mktemp, rm, basename, dirname, kill, diff) are all it
# needs: every run of a program goes through case_runner, which bounds it in
# time and ends all it started.
#
# usage: sh check --libdir DIR [--env NAME=VALUE]... [--program FILE]
#            [--emulator 'COMMAND [ARGS]'] [--sysroot DIR] [--jobs N]
#            [--verbose]
#   --libdir DIR    the three libraries, found by SONAME (interface.txt)
#   --env N=V       a variable the libraries under test need, given to every
#                   run of a probe (more than one may be given)
#   --program FILE  the program to check in place of the folder's
#                   vindle2.cgi: one built or linked otherwise
#   --emulator      runs every program of the folder (words split at
#                   blanks), e.g. qemu-aarch64 for an AArch64 folder on
#                   another machine
#   --sysroot DIR   the emulator's root for the loader and the libraries
#                   the program needs (qemu's -L)
#   --jobs N        cases run this many at once (default 8)
#   --verbose       shows what differs from the stand-ins, not only that
#                   it differs
#
# Exit status: 0 when everything the program's contract needs holds (a
# difference from a choice of the stand-ins is no failure), 1 when
# something fails, 2 when the check cannot run.
# pin calls its runs and judges by name, which shellcheck cannot follow;
# the emulator's words and lists of library names are split at blanks.
# shellcheck disable=SC2317,SC2086
set -u

KIT=$(cd "$(dirname "$0")" && pwd)
SEVERAL="more than one library, or the environment"
TOGETHER="together"
# Every run ends within this many seconds (case_runner's bound): a library
# that waits for ever fails instead of holding up the check.
LIMIT=30
# A request may take this much longer with the libraries under test than
# with the stand-ins: more, and a web server's worker is held that long
# (a logger that waits on every line, say).
LOG_BOUND_MS=2000
# A body that ends early must be refused within this; one that stalls is
# refused by the stand-in after 10 s, so a refusal within the window holds.
AT_ONCE_MS=3000
DEADLINE_LOW_MS=9000
DEADLINE_HIGH_MS=12000
EMULATED_HIGH_MS=20000
EXPECTED_LOG="probe: a message at level 16 (warning)
probe: a message at level 256 (the first user level)"
BODY='{"method":"getSupportedVersions","context":"a body that comes in two parts"}'

# --- Small helpers -----------------------------------------------------------
say() { printf '%s\n' "$*"; }
cannot_run() {
	say "library-check: $*" >&2
	exit 2
}
line() { printf '  %-8s %s\n' "$1" "$2"; }
seconds() { printf '%d.%d s' $(($1 / 1000)) $(($1 % 1000 / 100)); }
# At most 300 bytes of a file on one line, white space runs as one blank.
quote() { dd if="$1" bs=300 count=1 2> /dev/null | tr -s ' \n\t\r' '    ' | tr -d '\000'; }
# The first COUNT lines of a file, each line's end shown as $.
shown() { sed -n "1,${2}p" "$1" | sed 's/$/$/'; }
and_list() {
	case $# in
	1) say "$1" ;;
	2) say "$1 and $2" ;;
	*) say "$1, $2 and $3" ;;
	esac
}
culprit() { if [ -n "$1" ]; then say "$1"; else say "$SEVERAL"; fi; }

# --- The options -------------------------------------------------------------
usage() {
	sed -n '/^# usage/,/^# Exit status/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
	exit "$1"
}
libdir="" program="" emulator="" sysroot="" verbose=0 jobs=8
envs=""
while [ $# -gt 0 ]; do
	case $1 in
	--verbose) verbose=1; shift; continue ;;
	-h | --help) usage 0 ;;
	--libdir | --env | --program | --emulator | --sysroot | --jobs) ;;
	*) cannot_run "unknown argument '$1' (--help says what there is)" ;;
	esac
	[ $# -ge 2 ] || cannot_run "$1 wants a value"
	case $1 in
	--libdir) libdir=$2 ;;
	--program) program=$2 ;;
	--emulator) emulator=$2 ;;
	--sysroot) sysroot=$2 ;;
	--jobs) jobs=$2 ;;
	--env)
		case $2 in
		[A-Za-z_]*=*) envs="$envs$2
" ;;
		*) cannot_run "--env wants NAME=VALUE, not '$2'" ;;
		esac
		;;
	esac
	shift 2
done
[ -n "$libdir" ] || usage 2
[ -d "$libdir" ] || cannot_run "no folder '$libdir'"
libdir=$(cd "$libdir" && pwd)
case $jobs in '' | *[!0-9]* | 0) cannot_run "--jobs wants a number, not '$jobs'" ;; esac
if [ -n "$emulator" ]; then
	set -- $emulator
	found=$(command -v "$1") || cannot_run "no emulator '$1'"
	shift
	emulator="$found${*:+ $*}"
	# The program's own loader and libraries come from the sysroot.
	wrapper=$emulator
	[ -z "$sysroot" ] || wrapper="$emulator -L $sysroot"
elif [ -n "$sysroot" ]; then
	cannot_run "--sysroot is for the emulator; give --emulator too"
else
	wrapper=""
fi
[ -n "$program" ] || program=$KIT/bin/vindle2.cgi
[ -x "$program" ] || cannot_run "no program '$program'"
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
for file in case_runner elf_dyn probe_log probe_metadata json_judge; do
	[ -x "$KIT/bin/$file" ] || cannot_run "no $KIT/bin/$file: not a whole check folder"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/library-check.XXXXXX") || cannot_run "no work folder"
# The processes below this one, from /proc (a process's parent is the
# second field after its name).
descendants() {
	parents=" $$ " found=""
	while [ "$parents" != "  " ]; do
		children=" "
		for stat in /proc/[0-9]*/stat; do
			fields=$(sed 's/.*) //' "$stat" 2> /dev/null) || continue
			set -- $fields
			case $parents in *" $2 "*) children="$children${stat#/proc/}" ;; esac
		done
		children=$(say "$children" | sed 's|/stat| |g')
		found="$found$children"
		parents="$children "
	done
	say "$found"
}
# A check that is stopped ends all it started: each process below it is
# stopped where it is (so that none starts another), then killed; a killed
# case_runner ends its run with it.
stop() {
	trap '' INT TERM HUP
	for _ in 1 2; do
		# shellcheck disable=SC2046 # one process id a word
		kill -STOP $(descendants) 2> /dev/null
	done
	# shellcheck disable=SC2046
	kill -KILL $(descendants) 2> /dev/null
	exit "$1"
}
trap 'rm -rf "$work"' EXIT
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
printf '%s' "$envs" > "$work/env"
stand_ins=$KIT/stand-ins
cases=$KIT/tests/e2e/cases
[ -d "$cases" ] || cannot_run "no case folders in $cases"
# The getAllMetadata request is a case's: the API version it names is the
# program's.
REQUEST_FILE=$cases/metadata-context/body
[ -f "$REQUEST_FILE" ] || cannot_run "no request in $REQUEST_FILE"
# The libraries, by name (libzvlog), and their SONAMEs, from the one list
# of the platform interface (SONAME FUNCTION SINCE a line) in the folder.
[ -f "$KIT/interface.txt" ] || cannot_run "no $KIT/interface.txt: not a whole check folder"
LIBRARIES=""
while read -r soname _; do
	case $soname in '' | '#'*) continue ;; esac
	case " $LIBRARIES " in
	*" ${soname%%.so*} "*) ;;
	*) LIBRARIES="$LIBRARIES ${soname%%.so*}" ;;
	esac
done < "$KIT/interface.txt"
LIBRARIES=${LIBRARIES# }
[ -n "$LIBRARIES" ] || cannot_run "$KIT/interface.txt names no library"
# soname_for WHO: the SONAME of library WHO (libzvlog: libzvlog.so.1).
soname_for() { sed -n "/^$1\.so\./{s/[ 	].*//p;q;}" "$KIT/interface.txt"; }
# A case's start lines make metadata files at the bound the folder's
# libvindle was built with.
VINDLE_METADATA_MAX_BYTES=$(cat "$KIT/metadata-max-bytes")
export VINDLE_METADATA_MAX_BYTES

# --- Runs, every one through case_runner ------------------------------------
# runner ARG...: case_runner itself, under the emulator when there is one.
runner() { $emulator "$KIT/bin/case_runner" "$@"; }
elf() { $emulator "$KIT/bin/elf_dyn" "$1" 2> /dev/null; }
# run KEEP LIBRARY_PATH [OPTION...] CASE_DIR -- PROGRAM [ARG...]: one run,
# kept in KEEP (with verdict, what case_runner said, and runner, its exit
# status); with the --env variables of the check given to probes.
run() (
	keep=$1 path=$2
	shift 2
	rm -rf "$keep"
	mkdir -p "$keep"
	runner --verbose --keep "$keep" --libdir "$path" "$@" > "$keep/verdict" 2>&1
	echo $? > "$keep/runner"
)
# probe KEEP LIBRARY_PATH CASE_DIR PROGRAM [ARG...]: a run kept only, the
# program under the emulator, the check's --env variables given, then those
# of CASE_DIR/env-last, which a probe needs whatever the check was given (a
# variable there is not given twice; in their order: each file is read from
# its end, each line put first).
probe() (
	keep=$1 path=$2 dir=$3
	shift 3
	set -- "$dir" -- $wrapper "$@"
	touch "$dir/env-last"
	for file in "$dir/env-last" "$work/env"; do
		while IFS= read -r variable; do
			[ -n "$variable" ] || continue
			[ "$file" = "$dir/env-last" ] || ! grep -q "^${variable%%=*}=" "$dir/env-last" ||
			    continue
			set -- --env "$variable" "$@"
		done <<-EOF
		$(sed -n '1!G; h; $p' "$file")
		EOF
	done
	run "$keep" "$path" --no-compare "$@"
)
status_of() { cat "$1/status" 2> /dev/null || say none; }
# "exit status N", "signal N" or "none", as the report says it.
status_words() { status_of "$1" | sed 's/^exit /exit status /'; }
elapsed_of() { cat "$1/elapsed" 2> /dev/null || say 0; }
passed() { [ "$(cat "$1/runner")" = 0 ]; }
# A run ended at the bound, or one that never ran.
no_answer() { [ ! -f "$1/status" ] || grep -q "no exit within" "$1/verdict"; }
held() { [ -s "$1/held" ]; }
# The bound a run was ended at: the case's own, or the check's.
bound_of() { sed -n 's/.*no exit within \([0-9]*\) s.*/\1/p' "$1/verdict" | sed -n '1p;1q' | grep . || say $LIMIT; }
# What held the outputs open, on one line.
held_words() { sed '$!s/$/;/' "$1/held" | tr '\n' ' ' | sed 's/ *$//'; }

# A probe folder: a case of its own (env over the defaults beside it, body).
# (case_runner finds the defaults beside the folder of cases; a probe is
# only kept, never compared, so its expected answer is empty.)
probe_dir() {
	mkdir -p "$work/probes/$1"
	: > "$work/probes/$1/expected"
	say "$work/probes/$1"
}
mkdir -p "$work/probes"
cp "$KIT/tests/e2e/defaults" "$work/defaults"
: > "$work/stand-in-reasons"

# --- The report ---------------------------------------------------------------
: > "$work/tally"
mkdir "$work/groups" "$work/results"
# show VERDICT WHO TEXT [GROUP [DETAIL_FILE]]: one line of the report,
# counted for WHO.  The detail follows a FAILS line (and a differs line
# with --verbose); of the FAILS lines of one group only the first shows it,
# the others point there.
show() (
	verdict=$1 who=$2 text=$3 group=${4:-} detail=${5:-}
	name=${text%%:*}
	key=$(say "$group" | tr ' /' '__')
	if [ "$verdict" = fails ] && [ -n "$group" ] && [ -f "$work/groups/$key" ]; then
		line FAILS "$name: ${group% *}, as for $(cat "$work/groups/$key") above"
		detail=""
	else
		case $verdict in
		holds) line holds "$text" ;;
		differs) line differs "$text" ;;
		*) line FAILS "$text" ;;
		esac
		[ -z "$group" ] || say "$name" > "$work/groups/$key"
	fi
	say "$who	$verdict" >> "$work/tally"
	[ -n "$detail" ] && [ -s "$detail" ] || return 0
	if [ "$verdict" = fails ]; then
		sed -n '1,40p' "$detail" | sed 's/^/           /'
	elif [ "$verdict" = differs ] && [ "$verbose" = 1 ]; then
		sed -n '1,16p' "$detail" | sed 's/^/           /'
	fi
)
# A result kept by a check that ran side by side with others: VERDICT, WHO,
# TEXT and GROUP, a line each, then the detail.
keep_result() (
	file=$1
	shift
	{
		say "$1"
		say "$2"
		say "$3"
		say "${4:-}"
		[ -z "${5:-}" ] || cat "$5"
	} > "$file"
)
show_result() (
	file=$1
	if [ ! -s "$file" ]; then
		show fails "$SEVERAL" "$2: the check of it ended without a verdict"
		return
	fi
	sed '1,4d' "$file" > "$file.detail"
	show "$(sed -n 1p "$file")" "$(sed -n 2p "$file")" "$(sed -n 3p "$file")" \
	    "$(sed -n 4p "$file")" "$file.detail"
)
count() { grep -c "^$1	$2\$" "$work/tally"; }
summary() {
	say
	say summary
	for who in $LIBRARIES "$SEVERAL" "$TOGETHER"; do
		[ "$who" = "$TOGETHER" ] && [ "$(count "$who" holds)" = 0 ] && continue
		[ "$who" = "$SEVERAL" ] && [ "$(count "$who" fails)" = 0 ] && continue
		name=$who
		[ "$who" = "$TOGETHER" ] && name="the three together (cases that hold)"
		printf '  %-14s %s fail, %s differ, %s hold\n' "$name" "$(count "$who" fails)" \
		    "$(count "$who" differs)" "$(count "$who" holds)"
	done
	printf 'summary: %s hold, %s differ from the stand-in, %s fail\n' \
	    "$(grep -c '	holds$' "$work/tally")" "$(grep -c '	differs$' "$work/tally")" \
	    "$(grep -c '	fails$' "$work/tally")"
}

# --- ELF files, as elf_dyn reads them ----------------------------------------
# The loader's view of a file: class, byte order and machine; "" when it is
# no ELF file.
elf_kind() (
	elf "$1" > "$work/elf.kind" || [ -s "$work/elf.kind" ] || return 0
	say "$(sed -n 's/^class //p' "$work/elf.kind") $(sed -n 's/^data //p' "$work/elf.kind")" \
	    "$(sed -n 's/^machine [0-9]* //p' "$work/elf.kind")"
)
soname_of() { elf "$1" | sed -n 's/^soname //p'; }

# --- The interface, as the loader sees it ------------------------------------
# The file of library WHO in the folder under test, or nothing (why in
# $work/why).
find_library() (
	soname=$(soname_for "$1")
	if [ -e "$libdir/$soname" ]; then
		say "$libdir/$soname"
		return
	fi
	for candidate in "$libdir/$1".so*; do
		[ -e "$candidate" ] || continue
		if [ "$(soname_of "$candidate")" = "$soname" ]; then
			say "$candidate"
			return
		fi
	done
	if [ -h "$libdir/$soname" ]; then
		say "$soname: a link to $(readlink "$libdir/$soname"), which does not exist" > "$work/why"
	else
		say "$soname: not in $libdir (no file of that name, none with that SONAME)" > "$work/why"
	fi
)

# That the library exports each function of the interface as a defined
# global function that an unversioned reference binds to.
check_exports() (
	who=$1 path=$2 soname=$(soname_for "$1")
	functions=$(sed -n "s/^$soname \\([A-Za-z_0-9]*\\).*/\\1/p" "$KIT/interface.txt" | tr '\n' ' ')
	functions=${functions% }
	elf "$path" | grep -E '^symbol (FUNC|IFUNC) (GLOBAL|WEAK|UNIQUE) ' |
	    sed 's/^symbol [A-Z]* [A-Z]* //' > "$work/symbols"
	missing="" hidden="" versions=""
	for function in $functions; do
		entries=$(grep -e "^$function\$" -e "^$function@" "$work/symbols" | tr '\n' ' ')
		entries=${entries% }
		if [ -z "$entries" ]; then
			missing="$missing $function"
		elif say "$entries" | tr ' ' '\n' | grep -qv "^$function@[^@]"; then
			for entry in $entries; do
				case $entry in *@@*) versions="$versions $entry" ;; esac
			done
		else
			hidden="$hidden $entries"
		fi
	done
	[ -z "$missing" ] || show fails "$who" "$soname does not export${missing} (a defined global function each)"
	[ -z "$hidden" ] || show fails "$who" "$soname exports only${hidden}: a version that is not the default, which the program's references, unversioned, cannot bind to"
	[ -z "$missing$hidden" ] || return 1
	if [ -n "$versions" ]; then
		show holds "$who" "$soname exports $functions; default versions${versions}, which the program's unversioned references bind to"
	else
		show holds "$who" "$soname exports $functions (no symbol versions)"
	fi
)

check_library() (
	who=$1 soname=$(soname_for "$1")
	path=$(find_library "$who")
	if [ -z "$path" ]; then
		show fails "$who" "$(cat "$work/why")"
		return 1
	fi
	ln -s "$path" "$work/lib/$soname"
	base=$(basename "$path")
	[ "$path" = "$libdir/$soname" ] ||
		line note "$soname: found as $base; a device's loader looks for $soname (ldconfig makes that link)"
	if cmp -s "$path" "$stand_ins/$soname"; then
		say "$who" >> "$work/is-stand-in"
		line note "$soname: the tree's stand-in $who, byte for byte"
	fi
	kind=$(elf_kind "$path")
	if [ -z "$kind" ]; then
		show fails "$who" "$soname: $base is not an ELF file"
		return 1
	fi
	found=$(soname_of "$path")
	if [ "$found" = "$soname" ]; then
		show holds "$who" "$soname: $base, SONAME $soname"
	else
		show fails "$who" "$soname: $base has SONAME '${found:-none}', the program asks the loader for $soname"
	fi
	if [ "$kind" = "$program_kind" ]; then
		show holds "$who" "$soname: $kind, as the program"
	else
		show fails "$who" "$soname: $kind, the program is $program_kind: the loader will not take it"
		check_exports "$who" "$path"
		return 1
	fi
	check_exports "$who" "$path"
)

# The program must get the libraries under test, never the stand-ins its
# build names nor another copy a DT_RPATH of the program points at: the
# loader's own account where it gives one (LD_TRACE_LOADED_OBJECTS, which
# glibc's loader answers; under qemu passed with -E, so that the emulator's
# own loader does not answer instead), else the program's DT_RPATH read.
check_loader() (
	keep=$work/loader
	dir=$(probe_dir loader)
	case $(basename "${emulator%% *}") in
	"") set -- --env LD_TRACE_LOADED_OBJECTS=1 "$dir" -- "$program" ;;
	qemu-*) set -- "$dir" -- $wrapper -E LD_TRACE_LOADED_OBJECTS=1 "$program" ;;
	*) set -- ;;
	esac
	if [ $# -gt 0 ]; then
		run "$keep" "$library_path" --no-compare "$@"
		grep -q ' => ' "$keep/stdout" 2> /dev/null || set --
	fi
	if [ $# -eq 0 ]; then
		check_rpath
		return
	fi
	if grep -q 'not found' "$keep/stdout"; then
		grep 'not found' "$keep/stdout" | tr -d '\t' > "$work/detail"
		show fails "$SEVERAL" "the loader does not find every library that the program and these need (put them in $libdir, or in the sysroot):" "" "$work/detail"
		return 1
	fi
	ok=0
	for who in $LIBRARIES; do
		soname=$(soname_for "$who")
		taken=$(sed -n "s/^[ 	]*$soname => \\([^ ]*\\) .*/\\1/p" "$keep/stdout")
		if [ "$taken" = "$work/lib/$soname" ]; then
			show holds "$who" "$who: the program loads $soname from $libdir"
			continue
		fi
		ok=1
		if [ -n "$taken" ]; then
			show fails "$who" "$who: the program loads $soname from $taken, not from $libdir (a DT_RPATH of the program, or the loader's cache, comes first)"
		else
			sed -n '1,10p' "$keep/stdout" > "$work/detail"
			show fails "$who" "$who: the loader's account of the program names no file for $soname:" "" "$work/detail"
		fi
	done
	return $ok
)

# Where the loader gives no account: a DT_RPATH of the program, searched
# before LD_LIBRARY_PATH, must not hold one of the three.
check_rpath() (
	line note "the loader gives no account of the files it takes: the program's DT_RPATH is read instead"
	ok=0
	elf "$program" | sed -n 's/^rpath //p' | tr ':' '\n' > "$work/rpath"
	for who in $LIBRARIES; do
		soname=$(soname_for "$who") taken=""
		while read -r dir; do
			[ -n "$taken" ] || [ ! -e "$dir/$soname" ] || taken=$dir/$soname
		done < "$work/rpath"
		if [ -z "$taken" ]; then
			show holds "$who" "$who: no DT_RPATH of the program holds $soname: it comes from $libdir"
		else
			show fails "$who" "$who: the program loads $soname from $taken, not from $libdir (a DT_RPATH of the program comes first)"
			ok=1
		fi
	done
	return $ok
)

check_interface() {
	say
	say interface
	ok=0
	for who in $LIBRARIES; do
		check_library "$who" || ok=1
	done
	[ $ok = 0 ] && check_loader
}

# --- Sets of libraries --------------------------------------------------------
# A set for each choice of libraries put back to the stand-in: set-NAMES,
# the names of those that are the stand-ins, joined by "+" ("none": the
# libraries under test alone).
set_name() (
	names=""
	for who in $LIBRARIES; do
		case " $* " in *" $who "*) names=$names+$who ;; esac
	done
	names=${names#+}
	say "${names:-none}"
)
set_path() { say "$work/set-$(set_name "$@"):$libdir"; }
make_sets() {
	for a in "" libcgiparser; do
		for b in "" libzvlog; do
			for c in "" libvindle; do
				dir=$work/set-$(set_name $a $b $c)
				mkdir "$dir"
				for who in $LIBRARIES; do
					case " $a $b $c " in
					*" $who "*) ln -s "$stand_ins/$(soname_for "$who")" "$dir/" ;;
					*)
						soname=$(soname_for "$who")
						ln -s "$(readlink "$work/lib/$soname")" "$dir/$soname"
						;;
					esac
				done
			done
		done
	done
}
is_stand_in() { grep -qx "$1" "$work/is-stand-in"; }

# pin OUT_DIR TRY JUDGE [BASE...]: which library is at fault.  With the
# libraries BASE the stand-ins already, each other library that is not the
# stand-in itself is put back to the stand-in in turn: TRY KEEP PATH runs
# it, JUDGE KEEP takes it; the first taken is named, nothing when no one is.
pin() (
	out=$1 try=$2 judge=$3
	shift 3
	for who in $LIBRARIES; do
		case " $* " in *" $who "*) continue ;; esac
		is_stand_in "$who" && continue
		"$try" "$out/$who" "$(set_path "$@" "$who")"
		if "$judge" "$out/$who"; then
			say "$who"
			return
		fi
	done
)

# --- Standard output: the answer's alone --------------------------------------
check_log_output() (
	for setting in unset stderr; do
		dir=$(probe_dir "log-$setting")
		if [ $setting = unset ]; then
			say "-ZV_LOG_STDERR" > "$dir/env"
			what="libzvlog: zv_log_syslog and a message at each of the program's levels (ZV_LOG_STDERR unset, as on a device)"
		else
			what="libzvlog: zv_log_syslog and a message at each of the program's levels (ZV_LOG_STDERR=1)"
		fi
		keep=$work/log-$setting
		probe "$keep" "$library_path" "$dir" "$KIT/bin/probe_log"
		status=$(status_of "$keep")
		if [ "$status" != "exit 0" ]; then
			sed -n '1,10p' "$keep/stderr" > "$work/detail" 2> /dev/null
			show fails libzvlog "$what: the probe ended with $(status_words "$keep"), expected exit status 0" "" "$work/detail"
		elif [ -s "$keep/stdout" ]; then
			shown "$keep/stdout" 10 > "$work/detail"
			show fails libzvlog "$what write to standard output, expected nothing there:" "" "$work/detail"
		else
			show holds libzvlog "$what write nothing to standard output"
		fi
		if [ $setting != stderr ] || [ "$status" != "exit 0" ]; then
			continue
		fi
		say "$EXPECTED_LOG" > "$work/expected-log"
		if cmp -s "$work/expected-log" "$keep/stderr"; then
			show holds libzvlog "libzvlog: with ZV_LOG_STDERR=1 each message is a line on standard error, as the stand-in writes it"
		else
			{
				printf 'standard error held: '
				if [ -s "$keep/stderr" ]; then sed -n '1,10p' "$keep/stderr"; else say nothing; fi
			} > "$work/detail"
			show differs libzvlog "libzvlog: with ZV_LOG_STDERR=1 the messages are not lines on standard error as the stand-in writes them (a stand-in choice)" "" "$work/detail"
		fi
	done
)

# The metadata probe: nothing on standard output; its exit status.
check_metadata_output() {
	dir=$(probe_dir metadata)
	keep=$work/metadata-probe
	probe "$keep" "$library_path" "$dir" "$KIT/bin/probe_metadata" "$work/metadata.json"
	metadata_status=$(status_of "$keep")
	if [ -s "$keep/stdout" ]; then
		shown "$keep/stdout" 10 > "$work/detail"
		show fails libvindle "libvindle: vindle_get_metadata writes to standard output, expected nothing there:" "" "$work/detail"
	else
		case $metadata_status in
		"exit 0" | "exit 3") show holds libvindle "libvindle: vindle_get_metadata writes nothing to standard output" ;;
		esac
	fi
}

# --- Metadata: the device's own, answered as the stand-in would --------------
# The text the probe got, judged as the program parses it; sets text_file,
# the file the stand-in libvindle is to read for the answer's check ("" when
# none).
check_metadata_text() {
	say
	say metadata
	text_file="" text_bytes=0
	case $metadata_status in
	"exit 0")
		text_file=$work/metadata.json
		text_bytes=$(wc -c < "$text_file" | tr -d ' ')
		line note "vindle_get_metadata gave $text_bytes bytes: $(quote "$text_file")"
		dir=$(probe_dir judge)
		probe "$work/judge" "$stand_ins" "$dir" "$KIT/bin/json_judge" records "$text_file"
		if [ "$(status_of "$work/judge")" = "exit 0" ]; then
			show holds libvindle "libvindle: the text is a JSON array of objects"
		else
			{
				cat "$work/judge/stdout"
				say "text    $(quote "$text_file")"
			} > "$work/detail"
			show fails libvindle "libvindle: the text vindle_get_metadata gives is not a JSON array of objects: every getAllMetadata is answered with 1100" "" "$work/detail"
		fi
		;;
	"exit 3")
		line note "vindle_get_metadata gave no text: every getAllMetadata is answered with 1100 (the interface allows it; a device gives its metadata)"
		text_file=$work/no-such-file
		;;
	*)
		sed -n '1,10p' "$work/metadata-probe/stderr" > "$work/detail" 2> /dev/null
		show fails libvindle "libvindle: vindle_get_metadata: the probe ended with $(status_words "$work/metadata-probe"), expected exit status 0 (a text) or 3 (none)" "" "$work/detail"
		;;
	esac
}

# Whether a run's answer is sound: exit status 0 or 1 (no signal, no
# hang), the head line and one JSON document.
answer_sound() (
	case $(status_of "$1") in "exit 0" | "exit 1") ;; *) return 1 ;; esac
	[ -f "$1/stdout" ] || return 0
	dir=$(probe_dir "judge-$(say "$1" | tr / _)")
	probe "$1/judged" "$stand_ins" "$dir" "$KIT/bin/json_judge" answer "$1/stdout" \
	    "$cases/versions/expected"
	[ "$(status_of "$1/judged")" = "exit 0" ]
)
same_answer() {
	[ "$(status_of "$1")" = "$(status_of "$2")" ] && cmp -s "$1/stdout" "$2/stdout"
}
# What came back from a run, against what was expected.
answers() (
	say "came back  $(status_words "$1"): $(quote "$1/stdout")"
	say "expected   $(status_words "$2"): $(quote "$2/stdout")"
	say "(- expected, + came back)"
	diff -u "$2/stdout" "$1/stdout" 2> /dev/null | sed '1,2d' | sed 's/$/$/'
)

metadata_probe_dir() {
	dir=$(probe_dir "getall-$1")
	cp "$REQUEST_FILE" "$dir/body"
	if [ "$1" = stand-in ]; then
		say "VINDLE_METADATA_FILE=$text_file" > "$dir/env-last"
	fi
	say "$dir"
}
# getAllMetadata with a set; the stand-in libvindle, when it is one of
# them, reads the text the probe got.
try_metadata() (
	case $2 in
	"$work/set-"*libvindle*) dir=$(metadata_probe_dir stand-in) ;;
	*) dir=$(metadata_probe_dir theirs) ;;
	esac
	probe "$1" "$2" "$dir" "$program"
)
metadata_same() { same_answer "$1" "$work/metadata/reference"; }

check_metadata_answer() (
	out=$work/metadata
	mkdir -p "$out"
	try_metadata "$out/reference" "$(set_path $LIBRARIES)"
	try_metadata "$out/theirs" "$library_path"
	what="getAllMetadata: the answer"
	{
		say "request $(cat "$REQUEST_FILE")"
		no_answer "$out/theirs" && say "no answer within $LIMIT s: the run was ended"
		answers "$out/theirs" "$out/reference"
	} > "$out/detail"
	if same_answer "$out/theirs" "$out/reference"; then
		keep_result "$1" holds libvindle "libvindle: $what ($(status_words "$out/theirs")) is the program's for that text through the stand-ins"
		return
	fi
	if [ "$text_bytes" -gt "$VINDLE_METADATA_MAX_BYTES" ] && answer_sound "$out/theirs"; then
		keep_result "$1" differs libvindle "libvindle: $what is not the stand-ins': the text is $text_bytes bytes, more than the stand-in reads ($VINDLE_METADATA_MAX_BYTES, a stand-in choice)" "" "$out/detail"
		return
	fi
	who=$(culprit "$(pin "$out/pin" try_metadata metadata_same)")
	keep_result "$1" fails "$who" "$who: $what differs from the program's for that text through the stand-ins" "" "$out/detail"
)

# --- A body that comes slowly or stalls ---------------------------------------
# A body in two parts, 1.5 s apart, must be answered as if it came whole; one
# whose input ends early must be refused at once; one that stalls must be
# refused within the check's bound (the stand-in waits 10 s for a body).
# Each is a case folder of its own, whose start line says how the body
# comes.
half=$((${#BODY} / 2))
body_words() {
	case $1 in
	1-two-parts) say "a body of ${#BODY} bytes in two parts 1.5 s apart" ;;
	2-ends-early) say "a body whose input ends after $half of its ${#BODY} bytes" ;;
	3-stalls) say "a body that stalls after $half of its ${#BODY} bytes" ;;
	esac
}
body_dir() (
	[ ! -d "$work/probes/body-$1" ] || { say "$work/probes/body-$1"; return; }
	dir=$(probe_dir "body-$1")
	say "CONTENT_LENGTH=${#BODY}" > "$dir/env"
	case $1 in
	1-two-parts)
		printf '%s' "$BODY" > "$dir/body"
		say "stdin in-parts 1500" > "$dir/start"
		;;
	2-ends-early)
		printf '%s' "$BODY" | dd bs=1 count=$half 2> /dev/null > "$dir/body"
		;;
	3-stalls)
		printf '%s' "$BODY" | dd bs=1 count=$half 2> /dev/null > "$dir/body"
		say "stdin stalls" > "$dir/start"
		;;
	esac
	say "$dir"
)
try_body() { probe "$1" "$2" "$(body_dir "$probe")" "$program"; }
capture_references() (
	for reference in whole refusal; do
		dir=$(probe_dir "reference-$reference")
		say "CONTENT_LENGTH=${#BODY}" > "$dir/env"
		if [ $reference = whole ]; then
			printf '%s' "$BODY" > "$dir/body"
		else
			printf '%s' "$BODY" | dd bs=1 count=$half 2> /dev/null > "$dir/body"
		fi
		probe "$work/capture-$reference" "$(set_path $LIBRARIES)" "$dir" "$program"
	done
)
# The verdict on one run of a body probe, and why: "VERDICT WHY".
judge_body() (
	keep=$1
	if held "$keep"; then
		say "fails the answer held open after the program exited, by $(held_words "$keep")"
		return
	fi
	if no_answer "$keep"; then
		say "fails no answer within $LIMIT s: the run was ended"
		return
	fi
	ms=$(elapsed_of "$keep")
	after=$(seconds "$ms")
	if [ "$probe" = 1-two-parts ]; then
		if same_answer "$keep" "$work/capture-whole"; then
			say "holds answered as the whole body, after $after"
		else
			say "fails not the answer to the whole body, after $after"
		fi
		return
	fi
	if ! same_answer "$keep" "$work/capture-refusal"; then
		say "fails not the refusal (1100, exit status 1), after $after"
	elif [ "$probe" = 2-ends-early ]; then
		if [ "$ms" -lt $AT_ONCE_MS ]; then
			say "holds refused after $after"
		else
			say "fails refused after $after, not at once (within $(seconds $AT_ONCE_MS))"
		fi
	elif [ "$ms" -ge $DEADLINE_LOW_MS ] && [ "$ms" -le "$deadline_high" ]; then
		say "holds refused after $after (1100, exit status 1), as by the stand-in after 10 s"
	else
		say "differs refused after $after (1100, exit status 1); the stand-in waits 10 s (a stand-in choice)"
	fi
)
body_takes() { [ "$(judge_body "$1" | sed -n '1s/ .*//p')" != fails ]; }

check_body() (
	probe=$2
	out=$work/body-$probe
	mkdir -p "$out"
	try_body "$out/theirs" "$library_path"
	verdict=$(judge_body "$out/theirs" | sed -n 1p)
	why=${verdict#* }
	verdict=${verdict%% *}
	expected=whole
	[ "$probe" = 1-two-parts ] || expected=refusal
	{
		say "request REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=${#BODY} (standard input: a pipe)"
		say "body    $BODY"
		answers "$out/theirs" "$work/capture-$expected"
	} > "$out/detail"
	if [ "$verdict" != fails ]; then
		keep_result "$1" "$verdict" libcgiparser "libcgiparser: $(body_words "$probe"): $why" "" "$out/detail"
		return
	fi
	who=$(culprit "$(pin "$out/pin" try_body body_takes)")
	keep_result "$1" fails "$who" "$who: $(body_words "$probe"): $why" "" "$out/detail"
)

# --- Every end-to-end case ------------------------------------------------------
# A case folder with a file stand-in depends on a choice of the stand-ins.
# Such a case that does not hold, when the answer is still sound, runs again
# with the stand-ins the choice names in place of the libraries under test:
# when it holds then, it differs from the stand-in and fails nothing.  Every
# other case holds with any libraries that keep the interface.  Standard
# error is not the answer: a case whose answer and exit status hold while
# its standard error does not differs only there.  An answer held open after
# the program exited fails, and so does a request that takes longer than
# the stand-ins' by more than the bound for a log line.  What does not hold
# is pinned on the library whose stand-in makes it hold.
try_case() (
	run "$1" "$2" "$case_dir" -- $wrapper "$program"
)
case_holds() { passed "$1" && ! slow "$1"; }
# A run that took longer than the stand-ins' run of the case by more than
# the bound (the stand-ins' run made only for a run that took that long).
slow() (
	ms=$(elapsed_of "$1")
	[ "$ms" -gt $LOG_BOUND_MS ] || return 1
	reference=$work/cases/$(basename "$case_dir")/stand-ins
	[ -f "$reference/runner" ] || try_case "$reference" "$(set_path $LIBRARIES)"
	[ "$ms" -gt $(($(elapsed_of "$reference") + LOG_BOUND_MS)) ]
)
# The answer and the exit status as the case expects them, standard error
# set aside.
answer_holds() (
	! no_answer "$1" && ! held "$1" && cmp -s "$case_dir/expected" "$1/stdout" &&
	    [ "$(status_of "$1")" = "exit $(cat "$case_dir/status" 2> /dev/null || say 0)" ]
)
# A run within the bound for a log line, whatever it answered.
in_time() { ! no_answer "$1" && ! held "$1" && ! slow "$1"; }
case_sound() { ! held "$1" && answer_sound "$1"; }
case_holds_or_sound() { case_holds "$1" || case_sound "$1"; }

# The request as the program got it, then case_runner's verdict and its
# account of what came back against what was expected.
case_detail() (
	vars=$(runner --env-of "$case_dir" "$work/scratch" 2> /dev/null |
	    grep -e '^REQUEST_METHOD=' -e '^CONTENT_TYPE=' -e '^CONTENT_LENGTH=' | tr '\n' ' ')
	if grep -qx 'stdin closed' "$case_dir/start" 2> /dev/null; then
		say "request $vars(standard input closed)"
	elif [ -f "$case_dir/body" ]; then
		say "request $vars(standard input: a file of $(wc -c < "$case_dir/body" | tr -d ' ') bytes)"
		say "body    $(quote "$case_dir/body")"
	else
		say "request $vars(standard input: empty)"
	fi
	no_answer "$1" && say "no answer within $(bound_of "$1") s: the run was ended"
	if ! no_answer "$1" && slow "$1"; then
		say "took $(seconds "$(elapsed_of "$1")"), with the stand-ins $(seconds "$(elapsed_of "$work/cases/$(basename "$case_dir")/stand-ins")")"
	fi
	sed '/^containment: /d' "$1/verdict" | sed -n '1,60p'
)

# The behaviour a case is about: its folder's first word ("bad-" and the
# next), so that one fault shows once for each.
behaviour() {
	case $1 in
	bad-*) rest=${1#bad-}; say "bad-${rest%%-*}" ;;
	*) say "${1%%-*}" ;;
	esac
}

judge_case() (
	result=$1 case_dir=$2 name=$(basename "$2")
	out=$work/cases/$name
	theirs=$out/theirs
	mkdir -p "$out"
	try_case "$theirs" "$library_path"
	if case_holds "$theirs"; then
		keep_result "$result" holds "$TOGETHER" "$name"
		return
	fi
	case_detail "$theirs" > "$out/detail"
	# A request held past the bound fails whatever else it rests on.
	if ! no_answer "$theirs" && ! held "$theirs" && slow "$theirs"; then
		who=$(pin "$out/pin" try_case in_time)
		because="it holds with the stand-in $who in place of yours"
		[ -n "$who" ] || because="no one stand-in in place of yours makes it hold"
		who=$(culprit "$who")
		keep_result "$result" fails "$who" "$name: $who: the request took $(seconds "$(elapsed_of "$theirs")"), more than $(seconds $LOG_BOUND_MS) longer than with the stand-ins (the bound for a log line) ($because)" "$who $(behaviour "$name")" "$out/detail"
		return
	fi
	choice=$(runner --stand-in "$case_dir" 2> /dev/null | tr '\n' ';' | sed 's/;$//; s/;/; /g')
	chosen=$(for who in $LIBRARIES; do say "$choice" | grep -qw "$who" && say "$who"; done)
	first=$(say "$chosen" | sed -n 1p)
	base=""
	for who in $chosen; do is_stand_in "$who" || base="$base $who"; done
	if [ -n "$choice" ] && ! case_sound "$theirs"; then
		broken="not a sound answer (the head line and one JSON document, exit status 0 or 1)"
		no_answer "$theirs" && broken="no answer within $(bound_of "$theirs") s"
		held "$theirs" && broken="the answer held open after the program exited, by $(held_words "$theirs")"
		who=$(culprit "$(pin "$out/pin" try_case case_holds_or_sound)")
		keep_result "$result" fails "$who" "$name: $who: $broken, though the case rests only on a stand-in choice" "$who $(behaviour "$name")" "$out/detail"
		return
	fi
	if [ -n "$base" ]; then
		try_case "$out/choice" "$(set_path $base)"
		if case_holds "$out/choice"; then
			keep_result "$result" differs "$first" "$name: a choice of the stand-in: $choice" "" "$out/detail"
			return
		fi
	fi
	aside=$theirs
	[ -z "$base" ] || aside=$out/choice
	if answer_holds "$aside" && ! slow "$aside"; then
		who=$(pin "$out/pin-stderr" try_case case_holds $base)
		source=""
		[ -z "$who" ] || source=", from $who"
		if [ -n "$choice" ]; then
			keep_result "$result" differs "$first" "$name: a choice of the stand-in: $choice; and standard error$source" "" "$out/detail"
		else
			keep_result "$result" differs "$(culprit "$who")" "$name: standard error only$source (a web server puts it in its error log)" "" "$out/detail"
		fi
		return
	fi
	who=$(pin "$out/pin" try_case case_holds $base)
	if [ -z "$who" ]; then
		because="no one stand-in in place of yours makes it hold"
	else
		because="it holds with the stand-in $who in place of yours"
		[ -z "$base" ] || because="$because, and the stand-in $(and_list $base) for its choice"
	fi
	what=""
	held "$theirs" && what=": the answer held open after the program exited, by $(held_words "$theirs")"
	who=$(culprit "$who")
	keep_result "$result" fails "$who" "$name: $who$what ($because)" "$who $(behaviour "$name")" "$out/detail"
)

# --- All of it, side by side, then the report in order -------------------------
# Runs "CHECK RESULT ARG" for each line of a list in the background, at
# most $jobs at once.
side_by_side() {
	n=0
	while read -r job result arg; do
		"$job" "$result" "$arg" < /dev/null &
		n=$((n + 1))
		if [ $n -ge "$jobs" ]; then
			wait
			n=0
		fi
	done
	wait
}

check_all() {
	mkdir -p "$work/cases" "$work/scratch"
	# The cases in the order of their names, those whose not-for names the
	# check left out.
	runner --list "$cases" library-check > "$work/cases.list" ||
		cannot_run "the case folders in $cases do not read"
	{
		for probe in 3-stalls 2-ends-early 1-two-parts; do
			say "check_body $work/results/body-$probe $probe"
		done
		[ -z "$text_file" ] || say "check_metadata_answer $work/results/metadata -"
		while read -r name; do
			say "judge_case $work/results/case-$name $cases/$name"
		done < "$work/cases.list"
	} > "$work/jobs"
	side_by_side < "$work/jobs"
	[ -z "$text_file" ] || show_result "$work/results/metadata" metadata
	say
	say "a body that comes slowly or stalls"
	for probe in 1-two-parts 2-ends-early 3-stalls; do
		show_result "$work/results/body-$probe" "$probe"
	done
	say
	say "requests (tests/e2e/cases)"
	while read -r name; do
		show_result "$work/results/case-$name" "$name"
	done < "$work/cases.list"
}

# --- The check ------------------------------------------------------------------
program_kind=$(elf_kind "$program")
if [ -z "$emulator" ] && [ "$program_kind" != "$(elf_kind "/proc/$$/exe")" ]; then
	cannot_run "$program is ${program_kind:-no ELF file}, not for this machine: give --emulator (docs/deployment.md)"
fi
deadline_high=$DEADLINE_HIGH_MS
[ -z "$emulator" ] || deadline_high=$EMULATED_HIGH_MS
say "vindle2.cgi library check"
line program "$program ($program_kind)"
line libdir "$libdir"
[ -z "$emulator" ] || line emulator "$wrapper"
[ -s "$work/env" ] && line env "$(tr '\n' ' ' < "$work/env" | sed 's/ $//')"
# Whether a run's processes all end with it, as case_runner can make it here.
run "$work/containment" "$stand_ins" --no-compare "$(probe_dir containment)" -- $wrapper "$program"
line runs "$(cat "$work/containment/containment" 2> /dev/null || say "containment unknown"), each within $LIMIT s"
# The loader finds the three by SONAME here first, then whatever else the
# folder holds (libraries theirs need), and never the stand-ins.
mkdir "$work/lib"
: > "$work/is-stand-in"
library_path=$work/lib:$libdir
if ! check_interface; then
	say
	say "The program cannot run with these libraries: nothing more is checked."
	summary
	exit 1
fi
make_sets
say
say "standard output"
check_log_output
check_metadata_output
check_metadata_text
capture_references
check_all
summary
if [ "$(grep -c '	fails$' "$work/tally")" = 0 ]; then
	say "Everything the program's contract needs holds with these libraries."
	exit 0
fi
say "The program's contract does not hold with these libraries: see each FAILS above."
exit 1
