#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program built natively as on a C library without <sys/auxv.h>
# (uClibc-ng before 1.0.43): the header is hidden from the compiler, in a
# mount namespace of the build's own, so the program must do without
# getauxval.  Its stack table (tests/process/stack_limit.sh) must then
# still pass: every deep text answered as usual, or refused as one nested
# too deep, never a crash.
#
# usage: no_auxv_stack.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(realpath "$1")
build=$(realpath -m "$2")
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
if grep -qw getauxval <<< "$(readelf --dyn-syms -W "$program")"; then
	echo "$program calls getauxval although <sys/auxv.h> was hidden from its build"
	exit 1
fi
echo "$program: built without <sys/auxv.h>; the stack table:"
bash "$source_dir/tests/process/stack_limit.sh" "$program" "$source_dir/tests/e2e/cases"
echo "stack table passed without getauxval"
