#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Stands between run_case.sh and the program in a platform check: notes the
# request the program is given, as it is given (variables, standard input),
# then starts it with the libraries under test; when standard output is a
# file, keeps a copy of the answer and the exit status too.
#
# usage: request_wrapper.sh NOTES LIBRARY_PATH STDERR COMMAND...
#   NOTES         a folder for the notes: request (the CGI variables and what
#                 standard input is), body (a copy of it, when a file), and
#                 stdout and status (the answer and the exit status, when
#                 standard output is a file)
#   LIBRARY_PATH  the loader's search path, the libraries under test first
#   STDERR        keep: standard error stays the case's; aside: it goes to
#                 NOTES/stderr when it is open, so that only the answer and
#                 the exit status are compared
#   COMMAND       the program, after its emulator if there is one
notes=$1 library_path=$2 stderr=$3
shift 3

{
	for name in REQUEST_METHOD CONTENT_TYPE CONTENT_LENGTH; do
		value=${!name-}
		if [ -z "${!name+set}" ]; then
			echo "($name unset)"
		elif [[ $value == *[!A-Za-z0-9/._+=:\;,-]* || -z $value ]]; then
			echo "$name='$value'"
		else
			echo "$name=$value"
		fi
	done
	# A copy through a new opening, so the program's offset is not moved;
	# a pipe or a terminal is only named, since reading it would take the body.
	if [ ! -e /proc/self/fd/0 ]; then
		echo '(standard input closed)'
	elif [ -f /dev/stdin ]; then
		cp /dev/stdin "$notes/body"
		echo "(standard input: a file of $(wc -c < "$notes/body") bytes)"
	else
		echo "(standard input: $(readlink /proc/self/fd/0))"
	fi
} > "$notes/request"

if [ "$stderr" = aside ] && [ -e /proc/self/fd/2 ]; then
	exec 2> "$notes/stderr"
fi
# bash puts PWD, SHLVL and _ in the environment: the program gets the case's.
run=(env -u _ -u PWD -u SHLVL LD_LIBRARY_PATH="$library_path" "$@")
[ -f /dev/stdout ] || exec "${run[@]}"
# An answer that goes to a file is kept, with the exit status, so that the
# check can judge it whole: as a plain file the program's standard output
# stays what the case gives it.
"${run[@]}"
status=$?
echo $status > "$notes/status"
cp /dev/stdout "$notes/stdout"
exit $status
