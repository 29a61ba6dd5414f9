// SPDX-License-Identifier: MIT
#include "main/content_length.h"

#include <cerrno>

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
