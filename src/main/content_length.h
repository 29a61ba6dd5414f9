// SPDX-License-Identifier: MIT
// CONTENT_LENGTH, parsed once: what the length check and the drain of a
// body left unread both take from it, each by its own rule.
#pragma once

#include <glib.h>

struct content_length {
	const char *text; // as given; nullptr when unset
	bool is_number;   // the text is one decimal number in the signed 64-bit
	                  // range, leading blanks and a sign allowed, and nothing
	                  // after it: never so for an empty text
	gint64 value;     // that number; 0 when is_number is false
};

// What a CONTENT_LENGTH text (nullptr: unset) says, as g_ascii_strtoll
// reads it in base 10.
content_length parse_content_length(const char *text);
