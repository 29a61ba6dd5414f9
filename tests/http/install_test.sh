#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a staging prefix and runs the staged program from
# there, with the staged libraries (LD_LIBRARY_PATH): on end-to-end cases
# (case_runner, tests/e2e/README.md), one of them with the staged sample
# metadata, and once behind lighttpd when lighttpd is installed.
#
# usage: install_test.sh BUILD_DIR STAGE_DIR RUNNER ELF_DYN
#   ELF_DYN  the tree's ELF reader for the build machine (tests/support/elf_dyn.c)
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

build=$1 stage=$2 runner=$3 elf_dyn=$4
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" > "$work/install.log" || {
	cat "$work/install.log"
	fail "cmake --install failed"
	finish
}

program=$stage/lib/cgi-bin/vindle2.cgi
library=$(find "$stage" -name libvindle.so.1 | head -n 1)
libdir=$(dirname "${library:-/nonexistent/x}")
sample=$stage/share/vindle/metadata.json
for file in "$program" "$library" "$sample" "$libdir/libcgiparser.so.1" "$libdir/libzvlog.so.1"; do
	[ -e "$file" ] || fail "not installed: $file"
done
cmp -s "$sample" "$HTTP_HERE/../../data/metadata.json" || fail "the staged sample metadata differs"

# The staged program must not reach back into the build tree.
run_path=$("$elf_dyn" "$program" | grep -E '^r(un)?path ' || true)
if [[ $run_path == *"$build"* ]]; then
	fail "the staged program keeps a run path into $build"
fi
LD_LIBRARY_PATH=$libdir ldd "$program" > "$work/ldd"
for lib in cgiparser zvlog vindle; do
	grep -q "lib$lib.so.1 => $libdir/" "$work/ldd" || fail "lib$lib.so.1 does not come from $libdir"
done

# run_staged CASE [--env NAME=VALUE...]: the end-to-end case run on the
# staged program, the way a web server runs it, with the staged libraries and
# the variables given.
run_staged() {
	local name=$1
	shift
	"$runner" --verbose --libdir "$libdir" "$@" "$CASES/$name" -- "$program" \
	    > "$work/$name.log" || {
		fail "$name: the staged program does not answer as the case says:"
		cat "$work/$name.log"
	}
}
run_staged versions
run_staged metadata
run_staged metadata-not-json
# The case of the sample metadata, with the staged sample in place of the
# one in data/.
run_staged metadata-bundled-sample --env VINDLE_METADATA_FILE="$sample"

# Behind lighttpd, with the variables a device's configuration sets.
server_state=$work/server
started=0
start_own_server lighttpd "$server_state" "$program" "$CASES/metadata/metadata.json" \
    "LD_LIBRARY_PATH=$libdir" || started=$?
case $started in
0)
	send served "$(endpoint_of "$server_state")" -H 'Content-Type: application/json' \
	    --data-binary "@$CASES/metadata/body"
	expect_answer served "$(case_answer metadata)"
	;;
77) echo "the part behind lighttpd is skipped: lighttpd is not installed" ;;
*) fail "lighttpd did not start with the staged program" ;;
esac
finish
