#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the image suite's initramfs and unpacks its kernels (tests/image/).
#
# usage: build.sh SOURCE AARCH64_TREE MUSL_TREE MUSL_SYSROOT OUT
#
# The files are read with the AArch64 tree's ELF reader for the build
# machine, AARCH64_TREE/host/elf_dyn (tests/support/elf_dyn.c).
#
# From the package cache of scripts/install-packages ($VINDLE_IMAGE_CACHE,
# /var/cache/vindle-image): each kernel's image and BusyBox, unpacked once
# into OUT/parts/ under the name of the package file, which holds its
# version.  The root (OUT/root, made again each run) holds BusyBox as every
# tool, the AArch64 program with its stand-ins and the libraries they need
# from the multiarch folders, the static case runner and HTTP client, the
# case folders and the sample metadata, the stack table, the library
# check's folder with one broken set, the HTTP table as requests, the musl
# tree's program with its libraries, and each firmware tree's program in a
# root of its own with the device libraries it was built against.  Writes
# OUT/initramfs.cpio, and OUT/kernels: one line "NAME PAGE_BYTES IMAGE" a
# kernel.  MUSL_TREE may be "-": no musl part.
set -euo pipefail
trap 'echo "image: build.sh failed on line $LINENO" >&2' ERR
source_dir=$1 tree=$2 musl_tree=$3 musl_sysroot=$4 out=$5
elf_dyn=$tree/host/elf_dyn
cache=${VINDLE_IMAGE_CACHE:-/var/cache/vindle-image}
cross=aarch64-linux-gnu
here=$source_dir/tests/image
cases=$source_dir/tests/e2e/cases
KERNELS='linux-image-arm64 linux-image-arm64-16k'

fail() {
	echo "image: $*" >&2
	exit 1
}
[ -x "$elf_dyn" ] || fail "no ELF reader $elf_dyn: configure $tree again"

# --- the packages ----------------------------------------------------------

# unpacked PACKAGE: the folder the cached package's files are unpacked in.
unpacked() {
	local deb=$cache/$1.arm64.deb file folder
	[ -e "$deb" ] || fail "no $deb: run scripts/install-packages image as root"
	file=$(readlink "$deb")
	folder=$out/parts/${file%.deb}
	if ! [ -f "$folder/.unpacked" ]; then
		rm -rf "$folder"
		mkdir -p "$folder"
		dpkg-deb -x "$deb" "$folder"
		touch "$folder/.unpacked"
	fi
	echo "$folder"
}

# page_size IMAGE: the page size an arm64 kernel image says it was built
# for, from the flags of its header (bits 1 and 2: 4, 16 or 64 KiB).
page_size() {
	local flags
	flags=$(od -An -t u8 -j 24 -N 8 "$1" | tr -d ' ')
	case $(((flags >> 1) & 3)) in
	1) echo 4096 ;;
	2) echo 16384 ;;
	3) echo 65536 ;;
	*) fail "$1 names no page size" ;;
	esac
}

mkdir -p "$out/parts"
: > "$out/kernels.new"
for kernel in $KERNELS; do
	folder=$(unpacked "$kernel")
	image=$(find "$folder/boot" -name 'vmlinuz-*' | head -n 1)
	[ -n "$image" ] || fail "$kernel: no kernel image in the package"
	echo "${image##*/vmlinuz-} $(page_size "$image") $image" >> "$out/kernels.new"
done
mv "$out/kernels.new" "$out/kernels"
busybox=$(unpacked busybox-static)/bin/busybox

# --- the root --------------------------------------------------------------

root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc,srv/www,var/log,lib/$cross}

# with_busybox ROOT: BusyBox and a link for each of its tools; the users
# httpd needs.
with_busybox() {
	mkdir -p "$1/bin" "$1/etc" "$1/tmp"
	cp "$busybox" "$1/bin/busybox"
	for tool in $applets; do
		[ "$tool" = busybox ] || ln -sf busybox "$1/bin/$tool"
	done
	printf 'root:x:0:0:root:/:/bin/sh\nwww-data:x:33:33:www-data:/var/www:/bin/false\n' \
		> "$1/etc/passwd"
	printf 'root:x:0:\nwww-data:x:33:\n' > "$1/etc/group"
}
applets=$(qemu-aarch64 "$busybox" --list)
with_busybox "$root"

# with_needed ROOT FILE FROM=TO...: the libraries FILE needs, and those they
# need, each copied from the first folder FROM that holds it into ROOT's
# folder TO, unless one of those folders of ROOT has it already.
with_needed() {
	local into=$1 file=$2 name pair
	shift 2
	for name in $("$elf_dyn" "$file" | sed -n 's/^needed //p'); do
		for pair in "$@"; do
			[ -e "$into${pair#*=}/$name" ] && continue 2
		done
		for pair in "$@"; do
			[ -e "${pair%%=*}/$name" ] || continue
			mkdir -p "$into${pair#*=}"
			cp -L "${pair%%=*}/$name" "$into${pair#*=}/$name"
			with_needed "$into" "$into${pair#*=}/$name" "$@"
			continue 2
		done
		fail "$file needs $name, which none of $* holds"
	done
}

# The AArch64 program with the stand-ins in the loader's own folder, where
# the program finds them with no LD_LIBRARY_PATH (httpd's runs and the
# stack table's give none).
mkdir -p "$root/vindle/bin"
cp "$tree/src/vindle2.cgi" "$root/vindle/bin/"
for library in cgiparser zvlog vindle; do
	cp -L "$tree/platform/lib$library.so.1" "$root/lib/$cross/"
done
cp -L /lib/ld-linux-aarch64.so.1 "$root/lib/"
with_needed "$root" "$tree/src/vindle2.cgi" "/lib/$cross=/lib/$cross" \
	"/usr/lib/$cross=/lib/$cross"
[ -x "$tree/tests/e2e/case_runner" ] || fail "no case runner in $tree"
grep -q '^segment INTERP ' <<< "$("$elf_dyn" "$tree/tests/e2e/case_runner")" &&
	fail "$tree/tests/e2e/case_runner is not static"
cp "$tree/tests/e2e/case_runner" "$root/vindle/"
"$cross-gcc" -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -static \
	-o "$root/vindle/http_client" "$here/http_client.c"

# The case folders where the source has them, with the sample metadata that
# one case names by its place in the source.
mkdir -p "$root/vindle/tests/e2e" "$root/vindle/data" "$root/vindle/image" \
	"$root/vindle/servers/busybox"
cp -r "$cases" "$source_dir/tests/e2e/defaults" "$source_dir/tests/e2e/stand-in-reasons" \
	"$root/vindle/tests/e2e/"
cp "$source_dir/data/metadata.json" "$root/vindle/data/"
cp "$source_dir/tests/process/stack_limit.sh" "$root/vindle/"
cp "$source_dir/scripts/servers/busybox/run" "$source_dir/servers/busybox/httpd.conf" \
	"$root/vindle/servers/busybox/"
cp "$here/guest/init" "$root/init"
chmod 755 "$root/init"
cp "$here/guest/lib.sh" "$root/vindle/image/"
max_bytes=$(sed -n 's/^VINDLE_METADATA_MAX_BYTES:[A-Z]*=//p' "$tree/CMakeCache.txt")
echo "VINDLE_METADATA_MAX_BYTES=$max_bytes" > "$root/vindle/image/settings"

# The library check's folder as a device gets it, and one broken set: the
# stand-ins with libcgiparser in a copy that drops a body's last byte.
cp -r "$tree/library-check" "$root/vindle/library-check"
broken=$root/vindle/broken/cgiparser_drops_last_byte
mkdir -p "$broken"
cp -L "$tree/tests/library-check/cgiparser_drops_last_byte/libcgiparser.so.1" "$broken/"
cp -L "$tree/platform/libzvlog.so.1" "$tree/platform/libvindle.so.1" "$broken/"
for program in json_judge probe_log probe_metadata; do
	with_needed "$root" "$tree/library-check/bin/$program" "/lib/$cross=/lib/$cross" \
		"/usr/lib/$cross=/lib/$cross"
done

# --- the HTTP table as requests ----------------------------------------------

# http_rows FOLDER [ROW...]: the rows of tests/http/table (the named ones,
# or all) as BusyBox httpd answers them, each its request's bytes in
# FOLDER/NAME.request and a line "NAME TIMES ANSWER" in FOLDER/rows, the
# answer case:FILE (the document the program writes), head or status:N.
http_rows() {
	local folder=$1 name times method type body answer overrides pair
	shift
	mkdir -p "$folder"
	: > "$folder/rows"
	while read -r name times method type body answer overrides; do
		case $name in '' | '#'*) continue ;; esac
		if [ $# -gt 0 ] && ! [[ " $* " == *" $name "* ]]; then continue; fi
		for pair in $overrides; do
			[ "${pair%%=*}" = busybox ] && answer=${pair#*=}
		done
		if [[ $answer == case:* ]]; then
			tail -n +3 "$cases/${answer#case:}/expected" > "$folder/$name.expected"
			answer=case:/vindle/${folder#"$root/vindle/"}/$name.expected
		fi
		http_request "$method" "$type" "$body" > "$folder/$name.request"
		echo "$name $times $answer" >> "$folder/rows"
	done < "$source_dir/tests/http/table"
}

# body_bytes BODY: a case: or pad: body's bytes.
body_bytes() {
	local document
	case $1 in
	case:*) cat "$cases/${1#case:}/body" ;;
	pad:*)
		document=$(< "$cases/versions/body")
		printf '%s%*s' "$document" $((${1#pad:} - ${#document})) ''
		;;
	*) fail "HTTP table: unknown body '$1'" ;;
	esac
}

# http_request METHOD TYPE BODY: the request as a client sends it.
http_request() {
	local method=$1 type=$2 body=$3 bytes size third i
	printf '%s /cgi-bin/vindle2.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n' "$method"
	case $type in
	-) ;;
	json) printf 'Content-Type: application/json\r\n' ;;
	json-charset) printf 'Content-Type: application/json; charset=utf-8\r\n' ;;
	json-own-charset) printf 'Content-Type: application/json;charset=utf8\r\n' ;;
	form) printf 'Content-Type: application/x-www-form-urlencoded\r\n' ;;
	*) fail "HTTP table: unknown type '$type'" ;;
	esac
	case $body in
	-) printf '\r\n' ;;
	empty) printf 'Content-Length: 0\r\n\r\n' ;;
	chunked:*)
		# Three chunks, as a client that streams its body sends them.
		body_bytes "${body#chunked:}" > "$out/chunked.body"
		size=$(wc -c < "$out/chunked.body")
		third=$(((size + 2) / 3))
		printf 'Transfer-Encoding: chunked\r\n\r\n'
		for i in 0 1 2; do
			bytes=$((size - i * third < third ? size - i * third : third))
			[ "$bytes" -gt 0 ] || continue
			printf '%x\r\n' "$bytes"
			head -c $((i * third + bytes)) "$out/chunked.body" | tail -c "$bytes"
			printf '\r\n'
		done
		printf '0\r\n\r\n'
		;;
	nolength:*) printf '\r\n'; body_bytes "${body#nolength:}" ;;
	*)
		body_bytes "$body" > "$out/request.body"
		printf 'Content-Length: %d\r\n\r\n' "$(wc -c < "$out/request.body")"
		cat "$out/request.body"
		;;
	esac
}

http_rows "$root/vindle/http"
http_rows "$root/vindle/firmware-http" versions metadata

# --- the musl tree -----------------------------------------------------------

if [ "$musl_tree" != - ]; then
	mkdir -p "$root/musl/lib"
	cp "$musl_tree/src/vindle2.cgi" "$root/musl/"
	cp -L "$musl_sysroot/usr/lib/libc.so" "$root/lib/ld-musl-aarch64.so.1"
	for library in cgiparser zvlog vindle; do
		cp -L "$musl_tree/platform/lib$library.so.1" "$root/musl/lib/"
	done
	# The C library is the loader, which the image has at its path.
	touch "$root/musl/lib/libc.so"
	for file in "$root/musl/vindle2.cgi" "$root"/musl/lib/lib*.so.1; do
		with_needed "$root" "$file" "$musl_sysroot/usr/lib=/musl/lib"
	done
	rm "$root/musl/lib/libc.so"
fi

# --- the firmware trees ------------------------------------------------------

# Each as its test installed it (tests/firmware/firmware_test.sh): the
# program alone in its image folder, at its system's cgi-bin path, over the
# sysroot with the device's libraries.
for system in yocto buildroot openwrt; do
	work=$tree/tests/firmware/$system
	program=$(cd "$work/image" 2> /dev/null && find . -type f -name vindle2.cgi | sed 's,^\.,,')
	[ -n "$program" ] || fail "no firmware tree in $work/image: run ctest --preset aarch64 -L firmware"
	into=$root/firmware/$system
	with_busybox "$into"
	mkdir -p "$into${program%/*}" "$into/lib" "$into/etc/vindle2" "$into/srv"
	cp "$work/image$program" "$into$program"
	# The largest page the program's segments are aligned for: a kernel
	# with larger pages cannot load it (OpenWrt links for pages of 4 KiB,
	# -z max-page-size=4096, as its own kernels have).
	"$elf_dyn" "$into$program" | awk '$1 == "segment" && $2 == "LOAD" { print $NF }' |
		while read -r align; do echo $((align)); done | sort -n | head -n 1 \
		> "$into/etc/vindle2/page-align"
	cp -L "$work/root/lib/ld-linux-aarch64.so.1" "$into/lib/"
	with_needed "$into" "$into$program" "$work/root/lib/$cross=/lib/$cross" \
		"$work/root/usr/lib/$cross=/usr/lib/$cross" "$work/root/usr/lib=/usr/lib" \
		"$work/root/lib=/lib"
	cp "$source_dir/scripts/servers/busybox/run" "$source_dir/servers/busybox/httpd.conf" \
		"$into/etc/vindle2/"
	cp "$cases/metadata/metadata.json" "$into/srv/metadata.json"
	cat > "$into/etc/vindle2/busybox.conf" <<- SETTINGS
		HTTPD_ADDRESS=127.0.0.1:8090
		HTTPD_HOME=${program%/cgi-bin/*}
		HTTPD_CONF=/etc/vindle2/httpd.conf
		HTTPD_PROGRAM=$program
		HTTPD_USER=www-data
		VINDLE_METADATA_FILE=/srv/metadata.json
	SETTINGS
done

python3 "$here/initramfs.py" "$root" "$out/initramfs.cpio"
echo "image: $(du -sh "$out/initramfs.cpio" | cut -f 1) initramfs; kernels:"
cut -d ' ' -f 1,2 "$out/kernels" | sed 's/^/    /'
