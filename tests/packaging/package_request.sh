#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what each Debian package of one build tree holds and depends on,
# unpacks them all into a temporary root (dpkg-deb -x) and answers a request
# from there: the program from <root>/usr/lib/cgi-bin, the platform libraries
# from <root>/usr/<libdir>, the sample metadata from <root>/usr/share/vindle.
#
# Then it checks the flags the packaged .pc files give and builds a caller of
# the three libraries with them, as against the installed development
# package.
#
# usage: package_request.sh PACKAGES ARCH VERSION LIBDIR CASE_DIR RUNNER \
#            ELF_DYN CC PKG_CONFIG [EMULATOR...]
#   PACKAGES    the folder the packages were built into (make_packages.sh)
#   CASE_DIR    an end-to-end case that asks for the sample metadata
#   RUNNER      case_runner (tests/e2e/README.md), which runs the request,
#               itself after EMULATOR
#   ELF_DYN     the tree's ELF reader for the build machine
#               (tests/support/elf_dyn.c)
#   CC          the C compiler of the build, and PKG_CONFIG its pkg-config
set -euo pipefail

packages=$1 arch=$2 version=$3 libdir=$4 case_dir=$5 runner=$6 elf_dyn=$7 cc=$8 pkg_config=$9
shift 9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/expect.sh"

# Files (not folders) a package holds, its control files, and the names in
# its Depends.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's,^\./,/,' | sort; }
control_files() { dpkg-deb --ctrl-tarfile "$1" | tar -t | sed -n 's,^\./\(.\),\1,p' | sort; }
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort; }

lib=/usr/$libdir
so_files() {
	local name
	for name in cgiparser vindle zvlog; do
		printf '%s\n' "$lib/lib$name.so$1"
	done
}
# What every package carries for Debian: its copyright, its changelog and
# the lintian overrides, each with its reason.
debian_files() {
	printf '%s\n' "/usr/share/doc/$1/changelog.Debian.gz" "/usr/share/doc/$1/copyright" \
		"/usr/share/lintian/overrides/$1"
}
# The web servers' configuration files, where each server looks.
server_files() {
	printf '%s\n' /etc/apache2/conf-available/vindle2.conf /etc/lighttpd/conf-available/50-vindle2.conf \
		/etc/nginx/snippets/vindle2.conf /etc/vindle2/httpd.conf
}
package_files() {
	{
		debian_files "$1"
		case $1 in
		vindle2) echo /usr/lib/cgi-bin/vindle2.cgi; server_files ;;
		libvindle-platform1) so_files .1; so_files ".$version"; echo /usr/share/vindle/metadata.json ;;
		libvindle-platform-dev)
			printf '/usr/include/%s.h\n' cgiparser vindle zvlog; so_files ""
			printf "$lib/pkgconfig/%s.pc\n" cgiparser vindle zvlog ;;
		esac
	} | sort
}
# dpkg's ldconfig trigger does what the library package needs, and nothing
# switches the servers' files on: the one maintainer script is vindle2's
# postrm, which only cleans up after a purge.
package_control_files() {
	case $1 in
	libvindle-platform1) printf '%s\n' control md5sums shlibs symbols triggers ;;
	vindle2) printf '%s\n' conffiles control md5sums postrm ;;
	*) printf '%s\n' control md5sums ;;
	esac
}
package_depends() {
	case $1 in
	vindle2) printf '%s\n' libc6 libglib2.0-0 libjansson4 vindle-platform-abi-1 ;;
	libvindle-platform1) printf '%s\n' libc6 libglib2.0-0 ;;
	libvindle-platform-dev) printf '%s\n' libglib2.0-dev libvindle-platform1 ;;
	esac
}

mkdir "$work/root"
for package in vindle2 libvindle-platform1 libvindle-platform-dev; do
	deb=$packages/${package}_$version-1_$arch.deb
	if [ ! -f "$deb" ]; then
		echo "no package $deb; $packages holds:"
		ls "$packages"
		failed=1
		continue
	fi
	expect "files" "$package" "$(contents "$deb")" "$(package_files "$package")"
	expect "control files" "$package" "$(control_files "$deb")" "$(package_control_files "$package")"
	expect "Depends" "$package" "$(depends "$deb")" "$(package_depends "$package")"
	dpkg-deb -x "$deb" "$work/root"
	# Every file in /etc is a conffile, and nothing else.
	expect "conffiles" "$package" "$(dpkg-deb --info "$deb" conffiles 2> /dev/null | sort)" \
		"$(package_files "$package" | grep '^/etc/' || true)"
	# lintian does not compare a package's changelog with its version.
	expect "latest changelog entry" "$package" \
		"$(zcat "$work/root/usr/share/doc/$package/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)" \
		"$(dpkg-deb -f "$deb" Version)"
done
[ $failed = 0 ] || exit 1

root=$work/root
# The symbols file lists exactly what the packaged libraries export:
# dpkg-gensymbols -c4 fails on a symbol added or lost.
mkdir "$work/platform"
platform_deb=$packages/libvindle-platform1_$version-1_$arch.deb
dpkg-deb -x "$platform_deb" "$work/platform/root"
dpkg-deb -e "$platform_deb" "$work/platform/control"
if ! (cd "$work/platform" && dpkg-gensymbols -plibvindle-platform1 -a"$arch" -v"$version-1" \
	-Proot -Icontrol/symbols -O/dev/null -c4); then
	echo "the symbols file of libvindle-platform1 is not what its libraries export"
	failed=1
fi
# The program asks for the platform interface, any version of any package
# that provides it; the stand-ins' package is one.
abi=vindle-platform-abi-${version%%.*}
expect "Depends on the platform interface" vindle2 \
	"$(dpkg-deb -f "$packages/vindle2_$version-1_$arch.deb" Depends | tr ',' '\n' |
		sed 's/^ *//' | grep '^vindle-platform')" "$abi"
expect "Provides" libvindle-platform1 "$(dpkg-deb -f "$platform_deb" Provides)" "$abi"
# Only LD_LIBRARY_PATH may lead the packaged program to its libraries.
expect "RUNPATH and RPATH" vindle2.cgi \
	"$("$elf_dyn" "$root/usr/lib/cgi-bin/vindle2.cgi" | grep -E '^(runpath|rpath) ' || true)" ""

# The case's own request, with the unpacked tree's metadata and libraries.
"$@" "$runner" --verbose --env VINDLE_METADATA_FILE="$root/usr/share/vindle/metadata.json" \
	--libdir "$root$lib" "$case_dir" -- "$@" "$root/usr/lib/cgi-bin/vindle2.cgi" || failed=1

# The .pc files name the folders the package installs into, which are the
# system's, so pkg-config leaves them out and gives only the libraries and
# what GLib needs.  GLib is in Requires where a caller must use it itself.
pc() { PKG_CONFIG_PATH=$root$lib/pkgconfig "$pkg_config" "$@" | xargs; }
glib_cflags=$(pc --cflags glib-2.0)
expect "Cflags" "the .pc files" "$(pc --cflags cgiparser zvlog vindle)" "$glib_cflags"
for pair in cgiparser:-lcgiparser zvlog:"-lzvlog -lglib-2.0" vindle:"-lvindle -lglib-2.0"; do
	expect "Libs" "${pair%%:*}.pc" "$(pc --libs "${pair%%:*}")" "${pair#*:}"
done

# A caller that frees libvindle's text itself, built with those flags; the
# two folders stand for the system's, where the package installs the
# headers and the libraries.
cat > "$work/caller.c" <<'CALLER'
#include <cgiparser.h>
#include <glib.h>
#include <vindle.h>
#include <zvlog.h>
int main(void)
{
	char *metadata = vindle_get_metadata();
	int status = zv_log_syslog() + CGI_save_env(0) + (metadata == NULL);
	g_free(metadata);
	return status;
}
CALLER
read -ra caller_flags <<< "$(pc --cflags --libs cgiparser zvlog vindle)"
if ! "$cc" -o "$work/caller" "$work/caller.c" -I"$root/usr/include" -L"$root$lib" \
	"${caller_flags[@]}"; then
	echo "no caller builds against the development package"
	failed=1
fi

[ $failed = 0 ] && echo "$arch: the unpacked packages answer the request and build a caller"
exit $failed
