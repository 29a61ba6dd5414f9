# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The AArch64 build booted on Debian's arm64 kernels, 4 KiB and 16 KiB pages,
# under full-system emulation (qemu-system-aarch64 -M virt, TCG, no network
# device), BusyBox as every tool: the case table through the one runner,
# the syslog cases through BusyBox syslogd, the stack table at small limits,
# the HTTP table behind BusyBox httpd, the musl tree's case table, each
# firmware tree behind httpd and the library check run from its folder
# (tests/image/, docs/testing.md).  Its inputs
# are the aarch64 tree, the firmware trees its tests install, and the musl
# suite's tree; the kernels and BusyBox come from the package cache
# (scripts/packages/image.txt).
set -euo pipefail
start=$SECONDS
out=build/image
musl=build/musl

cmake --preset aarch64
cmake --build --preset aarch64
# The firmware trees, installed again when the program is newer or when a
# tree has none yet.
for system in yocto buildroot openwrt; do
	image=$(find "build/aarch64/tests/firmware/$system/image" -name vindle2.cgi 2> /dev/null |
		head -n 1) || image=''
	if [ -z "$image" ] || [ "$image" -ot build/aarch64/src/vindle2.cgi ]; then
		ctest --preset aarch64 -R '^firmware\.(sysroot|yocto|buildroot|openwrt)$'
		break
	fi
done
if ! [ -f "$musl/tree/CMakeCache.txt" ]; then
	echo "image: no musl tree in $musl/tree: run scripts/test musl first" >&2
	exit 1
fi
cmake --build "$musl/tree" -j "$(($(nproc) < 4 ? $(nproc) : 4))"

bash tests/image/build.sh "$PWD" build/aarch64 "$musl/tree" "$musl/sysroot" "$out"
failed=0
while read -r name page image; do
	echo "--- kernel $name, pages of $page bytes"
	bash tests/image/boot.sh "$image" "$page" "$out/initramfs.cpio" \
		cases,syslog,stack,http,musl,firmware,libraries "$out/$name.log" 900 || failed=1
	last_image=$image last_page=$page
done < "$out/kernels"
image=$last_image page=$last_page

# The judge itself, on the last kernel (the 16 KiB one, the quicker): a case that fails in the guest, a
# guest with no init and one stopped by the time bound before its results
# must each fail the boot.
echo "--- the judge: a failing case, a guest that does not boot, one out of time"
if bash tests/image/boot.sh "$image" "$page" "$out/initramfs.cpio" fault "$out/fault.log" 300 \
	> "$out/fault.out" || ! grep -q '^@@ FAIL fault/versions-changed' "$out/fault.out"; then
	echo "image: a failing case in the guest did not fail the boot:"
	cat "$out/fault.out"
	failed=1
fi
mkdir -p "$out/no-init"
python3 tests/image/initramfs.py "$out/no-init" "$out/no-init.cpio"
if bash tests/image/boot.sh "$image" "$page" "$out/no-init.cpio" cases "$out/no-init.log" 300 \
	> "$out/no-init.out" || ! grep -q 'the guest did not boot' "$out/no-init.out"; then
	echo "image: a guest with no init did not fail the boot:"
	cat "$out/no-init.out"
	failed=1
fi
if bash tests/image/boot.sh "$image" "$page" "$out/initramfs.cpio" cases "$out/late.log" 2 \
	> "$out/late.out" || ! grep -q 'no end within 2 s' "$out/late.out"; then
	echo "image: a guest stopped by the time bound did not fail the boot:"
	cat "$out/late.out"
	failed=1
fi

echo "image suite took $((SECONDS - start)) s"
exit $failed
