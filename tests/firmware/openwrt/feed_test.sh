#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The OpenWrt feed (firmware/openwrt) against the rules of OpenWrt's build
# (check_feed.py), in both forms: from a checkout (a copy of the feed in a
# tree of its own) and in the release form that firmware/openwrt/release-form
# writes for a tarball made here.  Both must hold; then each broken copy of
# the table must fail on its rule, and release-form must refuse what does
# not make a release.  Nothing is downloaded or built.
#
# usage: feed_test.sh SOURCE WORK PROGRAM
#   PROGRAM  the tree's vindle2.cgi, whose NEEDED entries are judged
set -euo pipefail

source_dir=$1 work=$2 program=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
	echo "FAIL: $*"
	failed=1
}

version=$(sed -nE 's/^project\(vindle2 VERSION ([0-9.]+).*/\1/p' "$source_dir/CMakeLists.txt")
url=https://releases.invalid/vindle2/v$version

# A checkout of the feed: the feed, the top CMakeLists.txt, which is all
# the Makefiles read of the tree, and the checks release-form shares.  Its
# source is newer than its feed, so that a package dated by its feed's
# folder shows.
new_checkout() {
	rm -rf "$1"
	mkdir -p "$1/firmware"
	cp "$source_dir/CMakeLists.txt" "$1/"
	cp -a "$source_dir/firmware/openwrt" "$source_dir/firmware/release-checks.sh" "$1/firmware/"
	find "$1/firmware" -exec touch -h -d @1600000000 {} +
	touch -d @1700000000 "$1/CMakeLists.txt"
}
# A tarball as a release has it: every file under vindle2-VERSION/.
mkdir -p "$work/tarball/vindle2-$version"
cp "$source_dir/CMakeLists.txt" "$source_dir/LICENSE" "$work/tarball/vindle2-$version/"
tarball=$work/vindle2-$version.tar.gz
tar -C "$work/tarball" -cf - "vindle2-$version" | gzip -n > "$tarball"

check() { # FORM FEED [CHECKOUT]
	if [ "$1" = checkout ]; then
		python3 "$here/check_feed.py" "$2" --program "$program" --checkout "$3"
	else
		python3 "$here/check_feed.py" "$2" --program "$program" --release "$url" "$version" "$tarball"
	fi
}

new_checkout "$work/checkout"
if ! check checkout "$work/checkout/firmware/openwrt" "$work/checkout" > "$work/checkout.out"; then
	cat "$work/checkout.out"
	fail "the feed in checkout form breaks a rule"
fi
"$work/checkout/firmware/openwrt/release-form" "$url" "$version" "$tarball" "$work/release" > /dev/null ||
	fail "release-form refused a release"
if ! check release "$work/release" > "$work/release.out"; then
	cat "$work/release.out"
	fail "the feed in release form breaks a rule"
fi
if [ -e "$work/release/checkout.mk" ] || grep -rq checkout.mk "$work/release"; then
	fail "the release form still reads the checkout"
fi

# rule  form  files (in the feed, by commas)  sed script that breaks them
broken=(
	"download release vindle2/Makefile s/^PKG_HASH:=.*/PKG_HASH:=skip/"
	"download release vindle-platform-stand-ins/Makefile /^PKG_HASH:=/d"
	"download release vindle2/Makefile s/^PKG_HASH:=.*/PKG_HASH:=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855/"
	"download release vindle2/Makefile s/^PKG_HASH:=/PKG_MIRROR_HASH:=skip\nPKG_HASH:=/"
	"download release vindle2/Makefile s/^PKG_VERSION:=.*/PKG_VERSION:=0.9.0/"
	"download checkout vindle2/Makefile s/^PKG_RELEASE:=1/&\nPKG_SOURCE_PROTO:=git\nPKG_SOURCE_URL:=https:\/\/git.invalid\/vindle2.git\nPKG_MIRROR_HASH:=skip/"
	"libraries checkout vindle2/Makefile s/+vindle-platform //"
	"libraries checkout vindle2/Makefile,vindle-platform-stand-ins/Makefile s/+glib2-core//"
	"libraries checkout vindle2/Makefile s/ +jansson//"
	"libraries checkout vindle-platform-stand-ins/Makefile /PROVIDES:=/d"
	"libraries checkout vindle-platform-stand-ins/Makefile /libzvlog\.so/d"
	"libstdcpp checkout vindle2/Makefile s/ +jansson/& +libstdcpp/"
	"config checkout vindle2/Makefile s/^PKG_CONFIG_DEPENDS:=.*/PKG_CONFIG_DEPENDS:=/"
	"config checkout vindle-platform-stand-ins/Makefile /^PKG_CONFIG_DEPENDS/d"
	"config checkout vindle2/Makefile s/-DVINDLE_BUILD_PLATFORM=OFF/-DVINDLE_BUILD_PLATFORM=\$(if \$(CONFIG_VINDLE2_STAND_INS),ON,OFF)/"
	"source checkout checkout.mk /^override USE_SOURCE_DIR/d"
	"source checkout checkout.mk s/^CMAKE_SOURCE_SUBDIR=.*/PKG_BUILD_DIR:=\$(VINDLE2_SOURCE_DIR)/"
	"source release vindle2/Makefile /^CMAKE_BINARY_SUBDIR/d"
	"options checkout vindle2/Makefile /-DVINDLE_BUILD_PLATFORM=OFF/d"
	"options checkout vindle2/Makefile /-DBUILD_TESTING=OFF/d"
	"options checkout vindle-platform-stand-ins/Makefile s/-DVINDLE_BUILD_PROGRAM=OFF/-DVINDLE_BUILD_PLATFORM=OFF/"
	"cgi-bin checkout vindle2/Makefile s,(1)/www/cgi-bin,(1)/usr/lib/cgi-bin,g"
	"metadata checkout vindle2/Makefile /^PKG_CPE_ID:=/d"
	"metadata checkout vindle-platform-stand-ins/Makefile s/^PKG_CPE_ID:=.*/PKG_CPE_ID:=cpe:\/a:vindle2_project:vindle2/"
	"metadata release vindle2/Makefile /^VINDLE2_HOMEPAGE:=/d"
	"metadata release vindle-platform-stand-ins/Makefile /URL:=/d"
	"date checkout checkout.mk /^override PKG_SOURCE_DATE_EPOCH:=/,/cut -d/d"
	"date checkout checkout.mk s/find \$(PKG_FILE_DEPENDS)/find \$(CURDIR)/"
	"date checkout checkout.mk s/^override PKG_SOURCE_DATE_EPOCH:=/PKG_SOURCE_DATE_EPOCH:=/"
)
n=0
for row in "${broken[@]}"; do
	read -r rule form file script <<< "$row"
	n=$((n + 1))
	copy=$work/broken/$n
	if [ "$form" = checkout ]; then
		new_checkout "$copy"
		feed=$copy/firmware/openwrt
	else
		mkdir -p "$copy"
		cp -a "$work/release/." "$copy/"
		feed=$copy
	fi
	unchanged=
	for one in ${file//,/ }; do
		cp "$feed/$one" "$copy.orig"
		sed -i "$script" "$feed/$one"
		cmp -s "$copy.orig" "$feed/$one" && unchanged="$unchanged $one"
	done
	if [ -n "$unchanged" ]; then
		fail "broken copy $n ($rule: $script) changes nothing in$unchanged"
		continue
	fi
	if check "$form" "$feed" "$copy" > "$copy.out"; then
		cat "$copy.out"
		fail "broken copy $n ($rule: $file: $script) passes"
	elif ! grep -Eq "^FAILS ${rule}[ :]" "$copy.out"; then
		cat "$copy.out"
		fail "broken copy $n ($file: $script) does not fail on $rule"
	else
		echo "rejected $n: $rule: $file: $script"
		grep -E "^FAILS ${rule}[ :]" "$copy.out" | sed 's/^/    /'
	fi
done

# release-form refuses: a tarball of another version, one with files
# outside vindle2-VERSION/ or whose CMakeLists.txt says another version, a
# folder that is not empty, no address.
mkdir -p "$work/stray/vindle2-$version" "$work/other/vindle2-9.9.9" "$work/full" \
	"$work/stray-release" "$work/other-release"
cp "$source_dir/CMakeLists.txt" "$work/stray/vindle2-$version/"
cp "$source_dir/CMakeLists.txt" "$work/other/vindle2-9.9.9/"
touch "$work/stray/README" "$work/full/kept"
tar -C "$work/stray" -czf "$work/stray-release/vindle2-$version.tar.gz" "vindle2-$version" README
tar -C "$work/other" -czf "$work/other-release/vindle2-9.9.9.tar.gz" vindle2-9.9.9
refusals=(
	"is not named vindle2-9.9.9.tar.gz|$url|9.9.9|$tarball|$work/r1"
	"holds version '$version', not 9.9.9|$url|9.9.9|$work/other-release/vindle2-9.9.9.tar.gz|$work/r4"
	"holds files outside vindle2-$version/|$url|$version|$work/stray-release/vindle2-$version.tar.gz|$work/r2"
	"not empty|$url|$version|$tarball|$work/full"
	"not an address|releases|$version|$tarball|$work/r3"
)
for row in "${refusals[@]}"; do
	IFS='|' read -r words a b c d <<< "$row"
	if out=$("$source_dir/firmware/openwrt/release-form" "$a" "$b" "$c" "$d" 2>&1); then
		fail "release-form wrote a feed for: $b $c $d"
	elif ! grep -q "$words" <<< "$out"; then
		fail "release-form refused $b $c $d for another reason: $out"
	else
		echo "refused: $out"
	fi
done
[ "$(ls -A "$work/full")" = kept ] || fail "release-form wrote into a folder that was not empty"

[ $failed = 0 ] && echo "the feed holds in both forms; ${#broken[@]} broken copies and ${#refusals[@]} bad releases refused"
exit $failed
