// SPDX-License-Identifier: MIT
// How deep a JSON text nests, judged before it is parsed: the parser and
// the serialiser take stack for every level, so the depth says what stack a
// text needs.
#pragma once

#include <cstddef>

struct nesting_scan {
	bool within = true; // false: the text nests deeper than the limit
	int line = 1;       // where it passed the limit: the line and the bracket
	char bracket = '\0';
};

// Counts the brackets of text outside its strings, up to the first level
// past limit.  A text that is not JSON gives some answer all the same; the
// parser then says what is wrong with it.
nesting_scan scan_nesting(const char *text, size_t limit);
