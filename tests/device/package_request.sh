#!/usr/bin/env bash
# Builds the Debian packages of one build tree, checks what each holds and
# depends on, unpacks them all into a temporary root (dpkg-deb -x) and
# answers a request from there: the program from <root>/usr/lib/cgi-bin, the
# platform libraries from <root>/usr/<libdir>, the sample metadata from
# <root>/usr/share/vindle.
#
# Then it builds a caller of the three libraries against the unpacked
# development package.
#
# usage: package_request.sh CPACK_CONFIG ARCH VERSION LIBDIR CASE_DIR RUN_CASE \
#            CC PKG_CONFIG [EMULATOR...]
#   CASE_DIR    an end-to-end case that asks for the sample metadata
#   RUN_CASE    tests/e2e/run_case.sh, which runs the request
#   CC          the C compiler of the build, and PKG_CONFIG its pkg-config
set -euo pipefail

config=$1 arch=$2 version=$3 libdir=$4 case_dir=$5 run_case=$6 cc=$7 pkg_config=$8
shift 8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/expect.sh"

if ! cpack --config "$config" -B "$work/packages" > "$work/cpack.log" 2>&1; then
	cat "$work/cpack.log"
	exit 1
fi

# Files (not folders) a package holds, and the names in its Depends.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's,^\./,/,' | sort; }
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort; }

lib=/usr/$libdir
so_files() {
	local name
	for name in cgiparser vindle zvlog; do
		printf '%s\n' "$lib/lib$name.so$1"
	done
}
package_files() {
	case $1 in
	vindle2) echo /usr/lib/cgi-bin/vindle2.cgi ;;
	libvindle-platform1) { so_files .1; so_files ".$version"; echo /usr/share/vindle/metadata.json; } | sort ;;
	libvindle-platform-dev)
		{ printf '/usr/include/%s.h\n' cgiparser vindle zvlog; so_files ""
		  printf "$lib/pkgconfig/%s.pc\n" cgiparser vindle zvlog; } | sort ;;
	esac
}
package_depends() {
	case $1 in
	vindle2) printf '%s\n' libc6 libglib2.0-0 libjansson4 libvindle-platform1 ;;
	libvindle-platform1) printf '%s\n' libc6 libglib2.0-0 ;;
	libvindle-platform-dev) printf '%s\n' libglib2.0-dev libvindle-platform1 ;;
	esac
}

mkdir "$work/root"
for package in vindle2 libvindle-platform1 libvindle-platform-dev; do
	deb=$work/packages/${package}_$version-1_$arch.deb
	if [ ! -f "$deb" ]; then
		echo "no package $deb; cpack made:"
		ls "$work/packages"
		failed=1
		continue
	fi
	expect "files" "$package" "$(contents "$deb")" "$(package_files "$package")"
	expect "Depends" "$package" "$(depends "$deb")" "$(package_depends "$package")"
	dpkg-deb -x "$deb" "$work/root"
done
[ $failed = 0 ] || exit 1

root=$work/root
expect "Depends on the platform package" vindle2 \
	"$(dpkg-deb -f "$work/packages/vindle2_$version-1_$arch.deb" Depends | grep -o 'libvindle-platform1 ([^)]*)')" \
	"libvindle-platform1 (= $version-1)"
# Only LD_LIBRARY_PATH may lead the packaged program to its libraries.
expect "RUNPATH and RPATH" vindle2.cgi \
	"$(readelf -d "$root/usr/lib/cgi-bin/vindle2.cgi" | grep -E '\((RUNPATH|RPATH)\)' || true)" ""

# The case's own request, with the unpacked tree's metadata and libraries.
bash "$run_case" "$case_dir" env VINDLE_METADATA_FILE="$root/usr/share/vindle/metadata.json" \
    LD_LIBRARY_PATH="$root$lib" "$@" "$root/usr/lib/cgi-bin/vindle2.cgi" || failed=1

cat > "$work/caller.c" <<'CALLER'
#include <cgiparser.h>
#include <vindle.h>
#include <zvlog.h>
int main(void) { return zv_log_syslog() + CGI_save_env(0) + (vindle_get_metadata() != 0); }
CALLER
if ! flags=$(PKG_CONFIG_PATH=$root$lib/pkgconfig "$pkg_config" --cflags --libs cgiparser zvlog vindle) ||
	! "$cc" -o "$work/caller" "$work/caller.c" $flags; then
	echo "no caller builds against the development package"
	failed=1
fi

[ $failed = 0 ] && echo "$arch: the unpacked packages answer the request"
exit $failed
