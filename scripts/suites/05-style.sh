# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The house style, first because it needs no build: every C and C++ file as
# clang-format writes it (.clang-format), and no shellcheck finding in any
# shell script (scripts/check-style); and the package lists whole.
set -euo pipefail
scripts/check-style
# Every list a package list takes in (@NAME) is there: a renamed list would
# otherwise stop a suite's install on a fresh machine.
for list in scripts/packages/*.txt; do
	sed -n 's/^@\([^ ]*\).*/\1/p' "$list" | while read -r name; do
		[ -f "scripts/packages/$name.txt" ] ||
			{ echo "$list takes in @$name, which is no list" >&2; exit 1; }
	done
done
