#!/bin/sh
# SPDX-License-Identifier: MIT
# Deep texts at a small stack limit.  The parser and the serialiser take
# stack for each level of nesting.  With a soft RLIMIT_STACK of 64 KiB and a
# hard one that allows the program's raise (unlimited, or a finite one at or
# above the 2 MiB it raises to) the program answers every request as it
# does at the usual limit; with a smaller hard limit it answers as usual or
# refuses what its stack cannot take (the body as one nested too deep, on
# the line where the nesting passed its room; the metadata as metadata it
# cannot read), and never ends by a signal.  Each row is compared with the
# same request at the limit this test was started with.
#
# At each smaller limit the deepest body and metadata the program takes are
# found by bisection on its answers, never from its constants: the deepest
# one is answered as usual and one level more is refused.  The runs are made
# without address space randomisation (setarch -R, or a kernel with it
# turned off, as the image suite's guest has it), so that the stack the
# program starts with, and so its room, is the same from run to run; where
# neither holds, the bisection still ends on a pair seen answered and
# refused.  A POSIX shell and BusyBox's tools are enough: the image suite
# runs it on booted AArch64 kernels (tests/image/).  Not under qemu-user,
# whose guest stack does not follow RLIMIT_STACK.
#
# usage: stack_limit.sh PROGRAM CASES_DIR
set -u
program=$1
cases=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nl='
'

same_start='' fixed_start=0
if setarch -R true 2> /dev/null; then
	same_start='setarch -R' fixed_start=1
elif [ "$(cat /proc/sys/kernel/randomize_va_space 2> /dev/null)" = 0 ]; then
	fixed_start=1
fi

# repeat N TEXT: TEXT N times.
repeat() {
	i=0
	while [ "$i" -lt "$1" ]; do
		printf %s "$2"
		i=$((i + 1))
	done
}
# nested N OPEN CLOSE: N levels of the brackets.
nested() { printf "%$1s" '' | tr ' ' "$2"; printf "%$1s" '' | tr ' ' "$3"; }

versions='{"method":"getSupportedVersions","x":'
# The request for the metadata, as the case metadata sends it.
metadata_request=$(cat "$cases/metadata/body")
# write_request NAME KIND DEPTH: the body (and metadata) of one row.  DEPTH
# is the nesting of the whole text, the request's own object included; for
# the wide kinds it is how many arrays stand side by side.
write_request() {
	dir=$work/$1
	mkdir -p "$dir"
	case $2 in
	arrays) nested "$3" '[' ']' > "$dir/body" ;;
	in-request) { printf %s "$versions"; nested $(($3 - 1)) '[' ']'; printf '}'; } > "$dir/body" ;;
	in-string)
		# Brackets in a string, an escaped quote among them, nest nothing.
		{ printf '%s"\\"' "$versions"; nested "$3" '[' '{'; printf '"}'; } > "$dir/body"
		;;
	after-string)
		# A string that ends in an escaped backslash ends at its quote: the
		# brackets after it nest.
		{ printf '%s["a\\\\",' "$versions"; nested $(($3 - 2)) '[' ']'; printf ']}'; } > "$dir/body"
		;;
	wide)
		# Many arrays side by side, three deep at most.
		{ printf '%s[' "$versions"; repeat "$3" '[[]],'; printf '[]]}'; } > "$dir/body"
		;;
	metadata)
		printf %s "$metadata_request" > "$dir/body"
		{ printf '[{"a":'; nested $(($3 - 2)) '[' ']'; printf '}]'; } > "$dir/metadata.json"
		;;
	metadata-wide)
		printf %s "$metadata_request" > "$dir/body"
		{ printf '[{"a":['; repeat "$3" '[[]],'; printf '[]]}]'; } > "$dir/metadata.json"
		;;
	esac
}

# in_kib LIMIT: a limit in bytes as ulimit takes it.
in_kib() { if [ "$1" = unlimited ]; then echo unlimited; else echo $(($1 / 1024)); fi; }

# run NAME SOFT HARD OUT: the exit status of the row's request at the limits
# (bytes or unlimited; "-" keeps this test's own), set in a subshell of its
# own: the soft limit first, so that it is never above the hard one.
#
# The environment's texts sit at the top of the stack, so their length moves
# where the program's stack starts and, by a level now and then, how deep it
# can nest.  PADDING makes them the same length in every run, whatever the
# row's folder is called and however long its body is, so that the depth
# found for one row holds for another.
run() {
	dir=$work/$1
	length=$(($(wc -c < "$dir/body")))
	metadata=$dir/metadata.json
	padding=$(printf "%$((512 - ${#length} - ${#metadata}))s" '' | tr ' ' x)
	(
		if [ "$2" != - ]; then
			# shellcheck disable=SC3045 # dash and BusyBox ash take -S and -H
			ulimit -S -s "$(in_kib "$2")" && ulimit -H -s "$(in_kib "$3")" || exit 125
		fi
		# shellcheck disable=SC2086 # same_start is a command or nothing
		exec env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json \
			CONTENT_LENGTH="$length" ZV_LOG_STDERR=1 VINDLE_METADATA_FILE="$metadata" \
			PADDING="$padding" $same_start "$program" < "$dir/body" > "$4" 2> /dev/null
	)
}

# refusal KIND: the answer of a refused row, as the case of the same refusal
# at the usual limit pins it (for a body, on line 1).
refusal() {
	case $1 in
	metadata*) cat "$cases/metadata-file-missing/expected" ;;
	*) cat "$cases/bad-request-nested-too-deep/expected" ;;
	esac
}

kib=1024
mib=$((1024 * kib))
raised=$((2 * mib))
# kind depth soft hard: a hard limit of at least $raised must answer as
# usual, a smaller one may refuse instead.
rows="in-request 2048 $((64 * kib)) unlimited
arrays 2049 $((64 * kib)) unlimited
metadata 2040 $((64 * kib)) unlimited
in-request 2048 $((64 * kib)) $raised
metadata 2040 $((64 * kib)) $raised
in-request 2048 $((64 * kib)) $((4 * mib))
metadata 2040 $((64 * kib)) $((4 * mib))
in-request 2048 $((256 * kib)) $((4 * mib))
in-request 100 $((64 * kib)) $((64 * kib))
in-request 2048 $((64 * kib)) $((64 * kib))
arrays 3000 $((64 * kib)) $((64 * kib))
in-string 3000 $((64 * kib)) $((64 * kib))
after-string 3000 $((64 * kib)) $((64 * kib))
wide 1500 $((64 * kib)) $((64 * kib))
metadata 40 $((64 * kib)) $((64 * kib))
metadata 2040 $((64 * kib)) $((64 * kib))
metadata-wide 1500 $((64 * kib)) $((64 * kib))"
# The rows whose nesting fits the smallest stack: answered as usual there.
fitting=' in-request-100 in-string-3000 wide-1500 metadata-40 metadata-wide-1500 '
failed=0

# judge NAME KIND HARD STATUS USUAL_STATUS: whether the row's small-stack
# answer is the usual one ("usual"), a clean refusal where the hard limit
# leaves one ("refused") or neither ("wrong", said why on standard error).
judge() {
	dir=$work/$1
	refusal "$2" > "$dir/refused"
	if [ "$4" -ge 128 ]; then
		echo "$1 (hard $3): ended by signal $(($4 - 128))" >&2
		echo wrong
	elif [ "$4" = "$5" ] && cmp -s "$dir/usual" "$dir/small"; then
		# Past the parser's own depth the usual answer is the refusal.
		if cmp -s "$dir/refused" "$dir/small"; then echo refused; else echo usual; fi
	elif [ "$3" != unlimited ] && [ "$3" -lt $raised ] && [ "$4" = 1 ] &&
		cmp -s "$dir/refused" "$dir/small"; then
		echo refused
	else
		{
			echo "$1 (hard $3): status $4 (usual $5), answer differs:"
			head -c 300 "$dir/small"
			echo
		} >&2
		echo wrong
	fi
}

# probe NAME KIND DEPTH SOFT HARD: the row run at both limits and judged.
probe() {
	write_request "$1" "$2" "$3"
	run "$1" - - "$work/$1/usual"
	usual=$?
	run "$1" "$4" "$5" "$work/$1/small"
	judge "$1" "$2" "$5" $? "$usual"
}

while read -r kind depth soft hard; do
	name=$kind-$depth
	verdict=$(probe "$name-$hard" "$kind" "$depth" "$soft" "$hard")
	[ "$verdict" = wrong ] && failed=1
	case $fitting in
	*" $name "*)
		if [ "$verdict" != usual ]; then
			echo "$name: refused, though its nesting fits the stack"
			failed=1
		fi
		;;
	esac
done << EOF
$rows
EOF

# deepest KIND SOFT HARD: the deepest text the program answers as usual at
# the limits, by bisection between a depth answered and one refused at any
# limit; every probe on the way must answer or refuse cleanly.
deepest() {
	low=3 high=2100
	[ "$(probe "$1-$low-$3" "$1" $low "$2" "$3")" = usual ] || { echo wrong; return; }
	[ "$(probe "$1-$high-$3" "$1" $high "$2" "$3")" = refused ] || { echo wrong; return; }
	while [ $((high - low)) -gt 1 ]; do
		middle=$(((low + high) / 2))
		case $(probe "$1-$middle-$3" "$1" "$middle" "$2" "$3") in
		usual) low=$middle ;;
		refused) high=$middle ;;
		*) echo wrong; return ;;
		esac
	done
	echo "$low"
}

# line_of_depth FILE DEPTH: the line of FILE on which the nesting first
# reaches DEPTH, brackets in strings left out.
line_of_depth() {
	awk -v want="$2" '{
		for (i = 1; i <= length($0); i++) {
			c = substr($0, i, 1)
			if (escaped) escaped = 0
			else if (quoted) { if (c == "\\") escaped = 1; else if (c == "\"") quoted = 0 }
			else if (c == "\"") quoted = 1
			else if (c == "[" || c == "{") { if (++depth == want) { print NR; exit } }
			else if (c == "]" || c == "}") depth--
		}
	}' "$1"
}

# The limits below the raise, soft and hard, the first with the raise to a
# hard limit below 2 MiB.
for limits in "$((64 * kib)):$mib" "$((64 * kib)):$((64 * kib))" \
	"$((128 * kib)):$((128 * kib))" "$((256 * kib)):$((256 * kib))"; do
	soft=${limits%:*} hard=${limits#*:}
	for kind in in-request metadata; do
		edge=$(deepest "$kind" "$soft" "$hard")
		if [ "$edge" = wrong ]; then
			echo "$kind at $soft:$hard: a probe neither answered nor refused cleanly"
			failed=1
		else
			echo "$kind at $soft:$hard: $edge deep answered, $((edge + 1)) refused"
		fi
	done
done

# A body too deep for the smallest stack that spans many lines is refused on
# the line where its nesting passed the room: with the same start from run
# to run, that is the line of the first bracket past the deepest depth found
# for one line; in any case the line of a bracket within the nesting.  Three
# shapes: one bracket a line, ten a line after lines of other members, and
# all of it on the fourth line.
soft=$((64 * kib))
edge=$(deepest in-request $soft $soft)
for shape in one-a-line ten-a-line fourth-line; do
	dir=$work/lines-$shape
	mkdir -p "$dir"
	case $shape in
	one-a-line) { printf '%s\n' "$versions"; repeat 3000 "[$nl"; repeat 3000 ']'; printf '}'; } ;;
	ten-a-line)
		{ printf '{"method":\n"getSupportedVersions",\n"context":"a\\n[[[\\"",\n"x":\n'
			repeat 300 "[[[[[[[[[[$nl"; repeat 3000 ']'; printf '}'; }
		;;
	fourth-line) { printf '{\n"method":"getSupportedVersions",\n"x":\n'; nested 3000 '[' ']'; printf '}'; } ;;
	esac > "$dir/body"
	run "lines-$shape" "$soft" "$soft" "$dir/small"
	status=$?
	line=$(sed -n 's/.*JSON syntax error on line \([0-9]*\): maximum parsing depth reached.*/\1/p' \
		"$dir/small")
	if [ "$shape" = fourth-line ]; then
		want=4
	elif [ "$fixed_start" = 1 ] && [ "$edge" != wrong ]; then
		want=$(line_of_depth "$dir/body" $((edge + 1)))
	else
		want=$line
	fi
	if [ "$status" != 1 ] || [ -z "$line" ] || [ "$line" != "$want" ] ||
		[ "$line" -gt "$(line_of_depth "$dir/body" 2049)" ]; then
		echo "$shape: status $status, refused on line '${line}', expected line $want:"
		head -c 300 "$dir/small"
		failed=1
	fi
done
exit $failed
