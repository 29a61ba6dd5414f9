// SPDX-License-Identifier: MIT
// CONTENT_LENGTH, every reading of it: the text parsed once, and what the
// length check and the drain of a body left unread each take from it, by
// its own rule.
#pragma once

#include <cstdint>

#include <glib.h>

// The largest CONTENT_LENGTH accepted.
inline constexpr unsigned MAX_CONTENT_LENGTH = 10240;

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

// The length check: the refusal message, to be freed with g_free, with
// *code set, or nullptr when the length is acceptable: a number of at most
// MAX_CONTENT_LENGTH, or an empty or unset text, which reads as 0.
char *content_length_refusal(const content_length &length, int32_t *code);

// The drain's rule: whether the length announces a byte count, a number of
// at least 0.  Unset, empty, negative or not a number, it announces none.
bool content_length_announced(const content_length &length);
