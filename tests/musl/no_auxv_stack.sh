#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program built natively as on a C library without <sys/auxv.h>
# (uClibc-ng before 1.0.43): the header is hidden from the compiler, in a
# mount namespace of the build's own, so the program must do without
# getauxval.  Its stack table (tests/process/stack_limit.sh) must then
# still pass: every deep text answered as usual, or refused as one nested
# too deep, never a crash.  And as it cannot see the length of its file
# name, it must never take a deeper text than the same build with
# getauxval (BUILD_DIR-with-auxv) does when started by the longest file name
# the kernel takes.
#
# usage: no_auxv_stack.sh SOURCE_DIR BUILD_DIR ELF_DYN
#   ELF_DYN  the ELF reader for the build machine (tests/support/elf_dyn.c)
set -euo pipefail
source_dir=$(realpath "$1")
build=$(realpath -m "$2")
elf_dyn=$3
[ -x "$elf_dyn" ] || { echo "no_auxv_stack.sh: no ELF reader '$elf_dyn'" >&2; exit 2; }
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# The header as the compiler finds it.
header=$(echo '#include <sys/auxv.h>' | c++ -x c++ -M - | grep -o '[^ ]*/sys/auxv\.h')
# A mount namespace of the build's own (a user namespace's for a user who is
# not root).
in_namespace=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] ||
	in_namespace=(unshare --user --map-root-user --mount --propagation private)
if ! "${in_namespace[@]}" true 2> /dev/null; then
	echo "no_auxv_stack.sh: no mount namespace can be made here" >&2
	exit 1
fi
mkdir "$work/sys"
cp -a "${header%/*}/." "$work/sys/"
rm "$work/sys/auxv.h"

# shellcheck disable=SC2016 # expanded by the shell in the namespace
"${in_namespace[@]}" bash -euo pipefail -c '
	mount --bind "$1" "$2"
	cmake -S "$3" -B "$4" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON \
		-DBUILD_TESTING=OFF > "$4.configure.log" || { cat "$4.configure.log"; exit 1; }
	cmake --build "$4" --target vindle2.cgi -j "$5"
' _ "$work/sys" "${header%/*}" "$source_dir" "$build" "$(($(nproc) < 4 ? $(nproc) : 4))"

program=$build/src/vindle2.cgi
# The table is read whole first: grep -q stops at its first match, and under
# pipefail the reader it leaves behind would fail the pipe.
if grep -qE '^(symbol|undefined) [A-Z]+ [A-Z]+ getauxval(@|$)' <<< "$("$elf_dyn" "$program")"; then
	echo "$program calls getauxval although <sys/auxv.h> was hidden from its build"
	exit 1
fi
echo "$program: built without <sys/auxv.h>; the stack table:"
bash "$source_dir/tests/process/stack_limit.sh" "$program" "$source_dir/tests/e2e/cases"
echo "stack table passed without getauxval"

# The same build with the header, which finds the top of its stack from
# the program's file name.
with_auxv=$build-with-auxv
cmake -S "$source_dir" -B "$with_auxv" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON \
	-DBUILD_TESTING=OFF > "$with_auxv.configure.log" || { cat "$with_auxv.configure.log"; exit 1; }
cmake --build "$with_auxv" --target vindle2.cgi -j "$(($(nproc) < 4 ? $(nproc) : 4))"

# The kernel puts the file name above the environment.  Without getauxval
# the room must leave space for the longest name the kernel takes (PATH_MAX
# less its NUL): so at the same limit the program never takes a deeper text
# than the build with getauxval does when started by a name of that length.
# Both run with the same environment and argv[0] (a launcher execs them as
# it is told) and without address space randomisation, so that their
# stacks start alike: where setarch -R is not allowed, each start moves the
# stack by up to 8 KiB and the comparison is left out, saying so.
if ! setarch -R true 2> /dev/null; then
	echo "NOTE: setarch -R is not allowed here: the rooms with and without getauxval are not compared" >&2
	exit 0
fi
# launcher LIMIT PROGRAM LENGTH METADATA, with the body on standard input.
launcher='
import os, resource, sys
limit, program, length, metadata = sys.argv[1:]
resource.setrlimit(resource.RLIMIT_STACK, (int(limit), int(limit)))
os.execve(program, ["vindle2.cgi"], {"REQUEST_METHOD": "POST",
    "CONTENT_TYPE": "application/json", "CONTENT_LENGTH": length, "ZV_LOG_STDERR": "1",
    "VINDLE_METADATA_FILE": metadata})
'
# The program with getauxval by a name of PATH_MAX - 1 bytes: its folder,
# /. enough times, and its file.
long_name=$(realpath "$with_auxv/src")
tail_name=/vindle2.cgi
pad=$((4095 - ${#long_name} - ${#tail_name}))
[ $((pad % 2)) = 0 ] || { long_name+=/; pad=$((pad - 1)); }
while [ "$pad" -gt 0 ]; do long_name+=/.; pad=$((pad - 2)); done
long_name+=$tail_name
[ ${#long_name} = 4095 ] || { echo "no_auxv_stack.sh: a name of ${#long_name} bytes"; exit 1; }

# nested N OPEN CLOSE: N levels of the brackets.
nested() { printf "%$1s" | tr ' ' "$2"; printf "%$1s" | tr ' ' "$3"; }
# verdict PROGRAM KIND DEPTH: taken or refused, the request at 64 KiB soft
# and hard; anything else is said and is wrong.
verdict() {
	local refusal status=0
	case $2 in
	body)
		{ printf '{"method":"getSupportedVersions","x":'; nested $(($3 - 1)) '[' ']'; printf '}'; } \
			> "$work/body"
		refusal=$source_dir/tests/e2e/cases/bad-request-nested-too-deep/expected
		;;
	metadata)
		cp "$source_dir/tests/e2e/cases/metadata/body" "$work/body"
		{ printf '[{"a":'; nested $(($3 - 2)) '[' ']'; printf '}]'; } > "$work/metadata.json"
		refusal=$source_dir/tests/e2e/cases/metadata-file-missing/expected
		;;
	esac
	setarch -R python3 -c "$launcher" $((64 * 1024)) "$1" "$(wc -c < "$work/body")" \
		"$work/metadata.json" < "$work/body" > "$work/answer" 2> /dev/null || status=$?
	if [ "$status" = 1 ] && cmp -s "$refusal" "$work/answer"; then
		echo refused
	elif [ "$status" = 0 ]; then
		echo taken
	else
		echo "$1, $2 $3 deep: status $status" >&2
		echo wrong
	fi
}
# deepest PROGRAM KIND: the deepest text taken, by bisection.
deepest() {
	local low=3 high=2100 middle
	if [ "$(verdict "$1" "$2" $low)" != taken ] || [ "$(verdict "$1" "$2" $high)" != refused ]; then
		echo wrong
		return
	fi
	while [ $((high - low)) -gt 1 ]; do
		middle=$(((low + high) / 2))
		case $(verdict "$1" "$2" $middle) in
		taken) low=$middle ;;
		refused) high=$middle ;;
		*) echo wrong; return ;;
		esac
	done
	echo "$low"
}
failed=0
for kind in body metadata; do
	without=$(deepest "$program" $kind)
	with=$(deepest "$long_name" $kind)
	echo "$kind at 64 KiB: $without deep without getauxval, $with with it by a name of 4095 bytes"
	if [ "$without" = wrong ] || [ "$with" = wrong ] || [ "$without" -gt "$with" ]; then
		echo "without getauxval the room leaves no space for a long file name"
		failed=1
	fi
done
[ "$failed" = 0 ]
