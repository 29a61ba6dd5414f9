// SPDX-License-Identifier: MIT
#include "cgi/content_length.h"

#include <cerrno>

#include "catalogue/messages.h"

content_length parse_content_length(const char *text)
{
	content_length length{text, false, 0};

	if (!text || *text == '\0')
		return length;
	char *end;
	errno = 0;
	const gint64 value = g_ascii_strtoll(text, &end, 10);
	// With no number at all the parser ends where the text starts, which is
	// not its end.
	if (errno != ERANGE && *end == '\0')
		length = {text, true, value};
	return length;
}

char *content_length_refusal(const content_length &length, int32_t *code)
{
	// An empty or unset text reads as 0; a number must take up the whole text.
	const char *text = length.text ? length.text : "";
	if (*text == '\0' ||
	    (length.is_number && length.value <= static_cast<gint64>(MAX_CONTENT_LENGTH)))
		return nullptr;
	return format_error(CONTENT_TOO_LARGE, code, text, MAX_CONTENT_LENGTH);
}

bool content_length_announced(const content_length &length)
{
	return length.is_number && length.value >= 0;
}
