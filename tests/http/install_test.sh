#!/usr/bin/env bash
# Installs the build into a staging prefix and runs the staged program from
# there, with the staged libraries (LD_LIBRARY_PATH) and the staged sample
# metadata: once as a web server would start it, and once behind lighttpd
# when lighttpd is installed.
#
# usage: install_test.sh BUILD_DIR STAGE_DIR
set -uo pipefail
source "$(dirname "$0")/http_lib.sh"

build=$1 stage=$2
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
run_path=$(readelf -d "$program" | grep -E 'R(UN)?PATH' || true)
if [[ $run_path == *"$build"* ]]; then
	fail "the staged program keeps a run path into $build"
fi
LD_LIBRARY_PATH=$libdir ldd "$program" > "$work/ldd"
for lib in cgiparser zvlog vindle; do
	grep -q "lib$lib.so.1 => $libdir/" "$work/ldd" || fail "lib$lib.so.1 does not come from $libdir"
done

# run_staged NAME BODY METADATA: one request, the way a web server runs it.
run_staged() {
	local name=$1 body=$2 metadata=$3
	printf '%s' "$body" | env -i LD_LIBRARY_PATH="$libdir" VINDLE_METADATA_FILE="$metadata" \
	    ZV_LOG_STDERR=1 REQUEST_METHOD=POST CONTENT_TYPE=application/json \
	    CONTENT_LENGTH="$(printf '%s' "$body" | wc -c)" "$program" > "$work/$name.out"
	echo "$?" > "$work/$name.exit"
	tail -n +3 "$work/$name.out" > "$work/$name.body"
}
run_staged versions '{"method":"getSupportedVersions"}' "$sample"
run_staged metadata '{"apiVersion":"0.1","method":"getAllMetadata"}' "$HTTP_HERE/metadata.json"
run_staged sample '{"apiVersion":"0.1","method":"getAllMetadata"}' "$sample"
for name in versions metadata sample; do
	[ "$(cat "$work/$name.exit")" = 0 ] || fail "$name: exit status $(cat "$work/$name.exit")"
	[ "$(head -n 2 "$work/$name.out")" = "$CONTENT_TYPE_SENT" ] || fail "$name: wrong head"
done
cmp -s "$(case_answer versions)" "$work/versions.body" || fail "versions: wrong document"
cmp -s "$EXPECTED/all_metadata.json" "$work/metadata.body" || fail "metadata: wrong document"
grep -q '"deviceName"' "$work/sample.body" || fail "sample: the sample metadata did not come back"

# Behind lighttpd, with the variables a device's configuration sets.
server_state=$work/server
started=0
start_own_server lighttpd "$server_state" "$program" "$HTTP_HERE/metadata.json" \
    "LD_LIBRARY_PATH=$libdir" || started=$?
case $started in
0)
	send served "$(endpoint_of "$server_state")" -H 'Content-Type: application/json' \
	    -d '{"apiVersion":"0.1","method":"getAllMetadata"}'
	expect_answer served "$EXPECTED/all_metadata.json"
	;;
77) echo "the part behind lighttpd is skipped: lighttpd is not installed" ;;
*) fail "lighttpd did not start with the staged program" ;;
esac
finish
