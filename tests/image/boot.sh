#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots one kernel with the image suite's initramfs under full-system
# emulation and judges what the guest wrote on its serial console
# (tests/image/guest/init): passes when every part asked for reported, with
# no failure, and the guest ended with its END line.  A guest that does not
# boot, fails in a part or stops before the end (the whole boot has a time
# bound) fails.  The console is kept in LOG.
#
# usage: boot.sh KERNEL PAGE_BYTES INITRAMFS PARTS LOG [SECONDS]
#   PARTS  the parts to run, comma-separated (cases,syslog,stack,...;
#          tests/image/guest/lib.sh)
set -uo pipefail
kernel=$1 page=$2 initramfs=$3 parts=$4 log=$5 seconds=${6:-900}

# No network device: nothing leaves the guest.  Two processors, the most a
# CI machine gives; TCG, with the processor that has every feature.
start=$SECONDS
timeout --kill-after=10 "$seconds" qemu-system-aarch64 -M virt -cpu max -smp 2 -m 1536 \
	-nic none -no-reboot -display none -monitor none -serial "file:$log" \
	-kernel "$kernel" -initrd "$initramfs" \
	-append "console=ttyAMA0 panic=-1 quiet loglevel=3 vindle.parts=$parts vindle.page=$page"
status=$?
elapsed=$((SECONDS - start))
tr -d '\r' < "$log" > "$log.text"

failed=0
fail() {
	echo "image: $*"
	failed=1
}
[ "$status" = 0 ] || fail "qemu ended with status $status$([ "$status" = 124 ] && echo ": no end within $seconds s")"
grep -q '^@@ KERNEL ' "$log.text" || fail "the guest did not boot (no KERNEL line); its console:" \
	"$(tail -n 20 "$log.text")"
# What ran, and each failure with what the guest said about it.
sed -n 's/^@@ \(KERNEL\|PART\|NOTE\|END\) /\1 /p' "$log.text" | sed 's/^/  /'
grep 'deep answered' "$log.text" | sed 's/^ */  stack: /'
if grep -q '^@@ FAIL ' "$log.text"; then
	fail "failures in the guest:"
	awk '/^@@ FAIL /{ print; shown = 1; next } /^@@ /{ shown = 0 } shown' "$log.text" | head -n 200
fi
for part in ${parts//,/ }; do
	grep -q "^@@ PART $part passed [1-9][0-9]* failed 0 in " "$log.text" ||
		fail "part $part did not report a pass and no failure"
done
grep -q '^@@ END passed [1-9][0-9]* failed 0$' "$log.text" || fail "the guest ended without its END line"
echo "image: $kernel booted and ran in $elapsed s"
exit $failed
