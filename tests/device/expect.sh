# Sourced by the device tests.  expect WHAT FILE GOT WANT: GOT and WANT are
# lists, one item a line; a difference is shown and sets failed=1.
failed=0
expect() {
	[ "$3" = "$4" ] && return 0
	echo "$1 of $2 differs (- wanted, + found):"
	diff <(printf '%s\n' "$4") <(printf '%s\n' "$3") | sed -n 's/^< /    -/p; s/^> /    +/p'
	failed=1
}
