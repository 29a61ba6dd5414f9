#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/release, run in clones of the source tree's HEAD made in SCRATCH
# (a developer's uncommitted changes are not in what they release, which is
# what a release takes too).  The release's own scripts, scripts/release and
# firmware/, are the source's as they stand, uncommitted changes and all,
# hidden from git in the clone (skip-worktree), so that the tests hold the
# scripts of the tree they run in.  Where a clone lacks a
# firmware/SYS/release-form, a stand-in is put beside the others and hidden
# by the clone's .git/info/exclude, so the checkout stays clean and its HEAD
# the source's; the real ones, once in the tree, are run as they are.  The
# hooks are also run alone, as a firmware build's maintainer runs them.
#
# usage: release_test.sh CASE SOURCE SCRATCH
#
#   reproducible  two clones at two paths, one with umask 022 and the file
#                 times of the checkout, one with umask 077, every file's time
#                 changed and another time zone: the same tarball, byte for
#                 byte, and its sha256 file checks; the three recipe trees
#                 the same files with the same bytes
#   refusals      a version other than the project's (the argument, or
#                 CMakeLists.txt or the Debian changelog changed alone), a
#                 checkout with a change (tracked, untracked), no --url, a
#                 placeholder --url, a full OUTDIR: refused with a clear
#                 message, nothing written
#   forms         the clone as it is: with all three hooks, OUTDIR/SYS for
#                 each, naming BASE, the version and the tarball's sha256; with one
#                 missing, a failure that names it and writes nothing; a hook
#                 that fails leaves an OUTDIR that was there empty, and
#                 removes one it made
#   hooks         each firmware/SYS/release-form of the source run alone on a
#                 small tarball: a new or empty DEST written; a DEST that
#                 holds only a dot file, and an address with a quote, a
#                 semicolon or anything else a recipe would read as a
#                 quote, a variable, a comment or a separator, refused with
#                 nothing written
#   offline       the tarball holds exactly HEAD's files under vindle2-VERSION/
#                 (no .git, no build output although the clone has some), and
#                 configures and builds with -DBUILD_TESTING=OFF with no
#                 network (unshare -n where allowed); the program it builds
#                 answers a case as the case folder says
# The cases are called by name, so they look to the checker like code that
# never runs.
# shellcheck disable=SC2317
set -uo pipefail

test_case=$1 source=$2 scratch=$3
SYSTEMS=(yocto buildroot openwrt)
BASE=https://downloads.example.test/vindle2

failures=0
fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}
finish() {
	if [ "$failures" = 0 ]; then
		rm -rf "$scratch"
		echo "release $test_case: passed"
		exit 0
	fi
	echo "release $test_case: $failures failures (scratch kept: $scratch)" >&2
	exit 1
}

if ! git -C "$source" rev-parse --git-dir > /dev/null 2>&1; then
	echo "SKIP: $source is not a git checkout (a release is made from one)" >&2
	exit 77
fi
head=$(git -C "$source" rev-parse HEAD)
rm -rf "$scratch"
mkdir -p "$scratch"

# checkout DIR: a clone of the source in DIR at the source's HEAD, with the
# release's scripts as they stand in the source.
checkout() {
	git clone -q --no-checkout "$source" "$1" || return 1
	git -C "$1" -c advice.detachedHead=false checkout -q --detach "$head" || return 1
	local file
	while IFS= read -r -d '' file; do
		[ -f "$source/$file" ] || continue
		cp -p "$source/$file" "$1/$file" || return 1
		git -C "$1" update-index --skip-worktree -- "$file" || return 1
	done < <(git -C "$source" diff -z --name-only HEAD -- scripts/release firmware)
}
# clone DIR: the same, with stand-ins for the hooks it lacks.
clone() {
	checkout "$1" || return 1
	stand_in_hooks "$1"
}

# stand_in_hooks DIR: a release-form for each system that DIR lacks, which
# writes BASE, VERSION and the tarball's sha256 into DEST as a real one
# carries them.
stand_in_hooks() {
	local sys hook
	for sys in "${SYSTEMS[@]}"; do
		hook=firmware/$sys/release-form
		[ -e "$1/$hook" ] && continue
		mkdir -p "$1/firmware/$sys"
		cat > "$1/$hook" << 'EOF'
#!/bin/sh
# A stand-in of the test: BASE VERSION TARBALL DEST.
set -eu
mkdir -p "$4"
sum=$(sha256sum "$3" | cut -d' ' -f1)
printf 'source %s/vindle2-%s.tar.gz\nsha256 %s\n' "$1" "$2" "$sum" > "$4/recipe"
EOF
		chmod 755 "$1/$hook"
		echo "/$hook" >> "$1/.git/info/exclude"
	done
}

# version_of DIR: the version the checkout says it is.
version_of() {
	sed -n 's/^project(vindle2 VERSION \([^ )]*\).*/\1/p' "$1/CMakeLists.txt"
}

# release DIR OPTION_OR_OPERAND...: DIR's scripts/release, with the umask
# $release_umask (022 unless set); sets status, and its messages are in
# $scratch/release.err.
release() {
	local dir=$1
	shift
	status=0
	(umask "${release_umask:-022}" && exec "$dir/scripts/release" "$@") \
	    > "$scratch/release.out" 2> "$scratch/release.err" || status=$?
}

# check_forms OUTDIR VERSION: the tarball's sha256 file checks, and each
# system's folder names BASE, the sha256 and the version (in a file or a
# file's name).
check_forms() {
	local out=$1 version=$2 sum sys
	(cd "$out" && sha256sum --quiet -c "vindle2-$version.tar.gz.sha256") ||
		fail "$out: vindle2-$version.tar.gz.sha256 does not check"
	sum=$(sha256sum "$out/vindle2-$version.tar.gz" | cut -d' ' -f1)
	for sys in "${SYSTEMS[@]}"; do
		if ! [ -d "$out/$sys" ]; then
			fail "$out: no $sys/"
			continue
		fi
		grep -rqF -- "$sum" "$out/$sys" || fail "$out/$sys does not carry the tarball's sha256 $sum"
		grep -rqF -- "$BASE" "$out/$sys" || fail "$out/$sys does not name $BASE"
		{ grep -rqF -- "$version" "$out/$sys" || [ -n "$(find "$out/$sys" -name "*$version*" -print -quit)" ]; } ||
			fail "$out/$sys does not name the version $version"
	done
}

reproducible() {
	local one=$scratch/one/vindle2 two=$scratch/second-path/elsewhere/vindle2 version
	(umask 022 && clone "$one") || fail "cannot clone $source"
	(umask 077 && clone "$two") || fail "cannot clone $source"
	find "$two" -path "$two/.git" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} + ||
		fail "cannot change the file times"
	version=$(version_of "$one")
	release_umask=022 TZ=UTC release "$one" --url "$BASE" "$version" "$scratch/out-one"
	[ "$status" = 0 ] || fail "the first release: status $status: $(cat "$scratch/release.err")"
	release_umask=077 TZ=Asia/Tokyo release "$two" --url "$BASE" "$version" "$scratch/out-two"
	[ "$status" = 0 ] || fail "the second release: status $status: $(cat "$scratch/release.err")"
	local name=vindle2-$version.tar.gz
	cmp "$scratch/out-one/$name" "$scratch/out-two/$name" ||
		fail "two clones of $head give two tarballs"
	cmp -s "$scratch/out-one/$name.sha256" "$scratch/out-two/$name.sha256" ||
		fail "two clones of $head give two sha256 files"
	# The recipe trees too: nothing of the clone's path, the time or the
	# umask may go into a file or a file's name.
	local sys
	for sys in "${SYSTEMS[@]}"; do
		diff -r "$scratch/out-one/$sys" "$scratch/out-two/$sys" > "$scratch/$sys.diff" ||
			fail "two clones of $head give two $sys trees: $(head -n 5 "$scratch/$sys.diff")"
	done
	check_forms "$scratch/out-one" "$version"
}

# refused NAME EXPECT DIR ARG...: DIR's scripts/release refuses ARG... with
# a message holding EXPECT, and writes no OUTDIR (the last ARG).
refused() {
	local name=$1 expect=$2 dir=$3 out=${*: -1}
	shift 3
	release "$dir" "$@"
	if [ "$status" = 0 ]; then
		fail "$name: not refused"
	elif ! grep -qF -- "$expect" "$scratch/release.err"; then
		fail "$name: the message does not say '$expect': $(cat "$scratch/release.err")"
	fi
	if [ "$out" != "$scratch/full" ] && [ -e "$out" ]; then
		fail "$name: $out was written"
		rm -rf "$out"
	fi
}

# commit_change DIR FILE SED: FILE changed by SED and committed in DIR.
commit_change() {
	if ! sed -i "$3" "$1/$2" ||
	    ! git -C "$1" -c user.name=test -c user.email=test@example.test commit -q -am "$2 changed"; then
		fail "cannot change $2"
	fi
}

refusals() {
	local dir=$scratch/clone version out=$scratch/out other
	clone "$dir" || fail "cannot clone $source"
	version=$(version_of "$dir")
	[ -n "$version" ] || fail "no version in CMakeLists.txt"
	# The next patch version: every release form takes only MAJOR.MINOR.PATCH.
	other=${version%.*}.$((${version##*.} + 1))

	refused "another version" "not '$other'" "$dir" --url "$BASE" "$other" "$out"
	refused "the Debian version" "not '$version-1'" "$dir" --url "$BASE" "$version-1" "$out"
	refused "no --url" "--url BASE is required" "$dir" "$version" "$out"
	refused "an empty --url" "--url BASE is required" "$dir" --url '' "$version" "$out"
	refused "a placeholder --url" "--url wants" "$dir" --url 'SERVER/path' "$version" "$out"
	refused "a --url with a quote" "--url wants" "$dir" --url 'https://a"b' "$version" "$out"
	mkdir -p "$scratch/full" && : > "$scratch/full/old"
	refused "a full OUTDIR" "is not empty" "$dir" --url "$BASE" "$version" "$scratch/full"
	[ "$(ls "$scratch/full")" = old ] || fail "a full OUTDIR: its files were touched"

	echo '# changed' >> "$dir/README.md"
	refused "a changed tracked file" "uncommitted changes" "$dir" --url "$BASE" "$version" "$out"
	git -C "$dir" checkout -q -- README.md
	: > "$dir/new-file"
	refused "an untracked file" "uncommitted changes" "$dir" --url "$BASE" "$version" "$out"
	rm -f "$dir/new-file"

	# Each place alone says another version: refused whichever is asked for.
	local changed=$scratch/cmake-changed
	clone "$changed" || fail "cannot clone $source"
	commit_change "$changed" CMakeLists.txt "s/^project(vindle2 VERSION [^ )]*/project(vindle2 VERSION $other/"
	refused "CMakeLists.txt alone" "CMakeLists.txt says $other" "$changed" --url "$BASE" "$other" "$out"
	refused "CMakeLists.txt alone, the old version" "CMakeLists.txt says $other" "$changed" --url "$BASE" "$version" "$out"
	changed=$scratch/changelog-changed
	clone "$changed" || fail "cannot clone $source"
	commit_change "$changed" cmake/debian/changelog "1s/^vindle2 ([^)]*)/vindle2 ($other-1)/"
	refused "the changelog alone" "changelog says $other" "$changed" --url "$BASE" "$other" "$out"
	refused "the changelog alone, the old version" "changelog says $other" "$changed" --url "$BASE" "$version" "$out"
	# Both changed: the new version is the project's.
	commit_change "$changed" CMakeLists.txt "s/^project(vindle2 VERSION [^ )]*/project(vindle2 VERSION $other/"
	release "$changed" --url "$BASE" "$other" "$out"
	[ "$status" = 0 ] || fail "both places changed: status $status: $(cat "$scratch/release.err")"
	[ -f "$out/vindle2-$other.tar.gz" ] || fail "both places changed: no vindle2-$other.tar.gz"
}

forms() {
	local dir=$scratch/as-is version missing='' sys
	checkout "$dir" || fail "cannot clone $source"
	version=$(version_of "$dir")
	for sys in "${SYSTEMS[@]}"; do
		[ -x "$dir/firmware/$sys/release-form" ] || { missing=firmware/$sys/release-form && break; }
	done
	release "$dir" --url "$BASE" "$version" "$scratch/out"
	if [ -z "$missing" ]; then
		[ "$status" = 0 ] || fail "the release: status $status: $(cat "$scratch/release.err")"
		check_forms "$scratch/out" "$version"
	else
		echo "$missing is not in this tree: its absence is checked" >&2
		[ "$status" != 0 ] || fail "no $missing, yet the release succeeded"
		grep -qF "$missing" "$scratch/release.err" ||
			fail "no $missing, and the message does not name it: $(cat "$scratch/release.err")"
		[ ! -e "$scratch/out" ] || fail "no $missing, yet $scratch/out was written"
	fi

	# The stand-ins check what check_forms checks; one that fails leaves
	# nothing, in an OUTDIR that was there before.
	local stand_in=$scratch/stand-in
	clone "$stand_in" || fail "cannot clone $source"
	rm -rf "$scratch/out"
	release "$stand_in" --url "$BASE" "$version" "$scratch/out"
	[ "$status" = 0 ] || fail "the release with stand-ins: status $status: $(cat "$scratch/release.err")"
	check_forms "$scratch/out" "$version"
	rm -rf "$scratch/out"
	mkdir "$scratch/out"
	local hook=$stand_in/firmware/openwrt/release-form
	# shellcheck disable=SC2016 # the hook's own $4
	printf '#!/bin/sh\nmkdir -p "$4" && echo partial > "$4/Makefile"\nexit 3\n' > "$hook.failing"
	chmod 755 "$hook.failing"
	echo /firmware/openwrt/release-form.failing >> "$stand_in/.git/info/exclude"
	if git -C "$stand_in" ls-files --error-unmatch firmware/openwrt/release-form > /dev/null 2>&1; then
		git -C "$stand_in" rm -q --cached firmware/openwrt/release-form
		git -C "$stand_in" -c user.name=test -c user.email=test@example.test commit -q -m "hook out"
		echo /firmware/openwrt/release-form >> "$stand_in/.git/info/exclude"
	fi
	mv "$hook.failing" "$hook"
	release "$stand_in" --url "$BASE" "$version" "$scratch/out"
	[ "$status" != 0 ] || fail "a failing hook: the release succeeded"
	grep -qF "firmware/openwrt/release-form failed" "$scratch/release.err" ||
		fail "a failing hook: the message does not name it: $(cat "$scratch/release.err")"
	{ [ -d "$scratch/out" ] && [ -z "$(ls -A "$scratch/out")" ]; } ||
		fail "a failing hook: OUTDIR is not left as it was (empty): $(ls -A "$scratch/out")"
	# An OUTDIR the release made goes with it.
	rm -rf "$scratch/out"
	release "$stand_in" --url "$BASE" "$version" "$scratch/out"
	[ "$status" != 0 ] || fail "a failing hook, a new OUTDIR: the release succeeded"
	[ ! -e "$scratch/out" ] || fail "a failing hook: the OUTDIR it made is left: $(ls -A "$scratch/out")"
}

# hook_run SYS BASE DEST: the source's firmware/SYS/release-form alone, on
# the small tarball of hooks; sets status, its messages in $scratch/hook.err.
hook_run() {
	status=0
	"$source/firmware/$1/release-form" "$2" "$HOOK_VERSION" "$hook_tarball" "$3" \
	    > /dev/null 2> "$scratch/hook.err" || status=$?
}

# hook_refused SYS NAME EXPECT BASE DEST: refused with a message holding
# EXPECT, and DEST as it was before (not there, or only its dot file).
hook_refused() {
	local sys=$1 name=$2 expect=$3 before
	before=$(ls -A "$5" 2> /dev/null)
	hook_run "$sys" "$4" "$5"
	[ "$status" = 1 ] || fail "$sys, $name: status $status, not 1: $(cat "$scratch/hook.err")"
	grep -qF -- "$expect" "$scratch/hook.err" ||
		fail "$sys, $name: the message does not say '$expect': $(cat "$scratch/hook.err")"
	[ "$(ls -A "$5" 2> /dev/null)" = "$before" ] || fail "$sys, $name: $5 was written"
}

HOOK_VERSION=9.8.7
hooks() {
	# What every hook checks of a tarball: its name, its one top folder and
	# the version its CMakeLists.txt says.
	local top=vindle2-$HOOK_VERSION sys dest address
	mkdir -p "$scratch/tree/$top"
	echo "project(vindle2 VERSION $HOOK_VERSION LANGUAGES C CXX)" > "$scratch/tree/$top/CMakeLists.txt"
	hook_tarball=$scratch/$top.tar.gz
	tar -czf "$hook_tarball" -C "$scratch/tree" "$top" || fail "cannot make a tarball"
	for sys in "${SYSTEMS[@]}"; do
		dest=$scratch/$sys
		hook_run "$sys" "$BASE" "$dest/new"
		{ [ "$status" = 0 ] && [ -n "$(ls -A "$dest/new")" ]; } ||
			fail "$sys, a new DEST: status $status, or nothing written: $(cat "$scratch/hook.err")"
		mkdir -p "$dest/empty"
		hook_run "$sys" "$BASE" "$dest/empty"
		{ [ "$status" = 0 ] && [ -n "$(ls -A "$dest/empty")" ]; } ||
			fail "$sys, an empty DEST: status $status, or nothing written: $(cat "$scratch/hook.err")"
		mkdir -p "$dest/dotted"
		: > "$dest/dotted/.keep"
		hook_refused "$sys" "a DEST of only a dot file" "is not empty" "$BASE" "$dest/dotted"
		for address in "$BASE/a\"b" "$BASE/a;b" "$BASE/a'b" "$BASE/\`id\`" "$BASE/\$(id)" \
			"$BASE/\${@id}" "$BASE/a#b" "$BASE/a\\b" "$BASE/a|b" "$BASE/a&b"; do
			hook_refused "$sys" "the address $address" "is not an address" "$address" "$dest/address"
		done
	done
}

offline() {
	local dir=$scratch/clone version out=$scratch/out tree=$scratch/tree
	clone "$dir" || fail "cannot clone $source"
	version=$(version_of "$dir")
	# Build output in the clone, which git ignores: none of it may travel.
	mkdir -p "$dir/build/default/src" && echo stale > "$dir/build/default/src/vindle2.cgi"
	release "$dir" --url "$BASE" "$version" "$out"
	[ "$status" = 0 ] || fail "the release: status $status: $(cat "$scratch/release.err")"
	local tarball=$out/vindle2-$version.tar.gz prefix=vindle2-$version/
	# Exactly the files of HEAD, under the one top folder.
	git -C "$dir" ls-tree -r --name-only HEAD | sed "s|^|$prefix|" | sort > "$scratch/expected.list"
	tar -tzf "$tarball" | grep -v '/$' | sort > "$scratch/tarball.list"
	diff "$scratch/expected.list" "$scratch/tarball.list" > "$scratch/list.diff" ||
		fail "the tarball does not hold exactly HEAD's files: $(head -n 20 "$scratch/list.diff")"
	mkdir -p "$tree"
	tar -xzf "$tarball" -C "$tree" || fail "the tarball does not extract"
	local src=$tree/vindle2-$version
	[ -z "$(find "$tree" -name .git -print -quit)" ] || fail "the tarball holds a .git"
	[ ! -e "$src/build" ] || fail "the tarball holds build output"

	local offline=(unshare -n)
	if ! unshare -n true 2> /dev/null; then
		echo "unshare -n is not allowed here: the build runs with the network there is" >&2
		offline=()
	fi
	local bin=$scratch/bin
	if ! "${offline[@]}" cmake -S "$src" -B "$bin" -DBUILD_TESTING=OFF > "$scratch/configure.log" 2>&1; then
		fail "the extracted tarball does not configure offline: $(tail -n 20 "$scratch/configure.log")"
		return
	fi
	if ! "${offline[@]}" cmake --build "$bin" -j4 > "$scratch/build.log" 2>&1; then
		fail "the extracted tarball does not build offline: $(tail -n 20 "$scratch/build.log")"
		return
	fi
	local case_dir=$src/tests/e2e/cases/versions body
	body=$(cat "$case_dir/body")
	env -i REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=${#body} \
	    "$bin/src/vindle2.cgi" < "$case_dir/body" > "$scratch/answer" 2> /dev/null ||
		fail "the program built from the tarball failed"
	cmp -s "$case_dir/expected" "$scratch/answer" ||
		fail "the program built from the tarball does not answer as the case versions says"
}

case $test_case in
reproducible | refusals | forms | hooks | offline) "$test_case" ;;
*)
	sed -n '/^# usage:/,/^#   offline/p' "$0" >&2
	exit 2
	;;
esac
finish
