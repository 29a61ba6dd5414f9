// SPDX-License-Identifier: MIT
#include "vindle.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

char *vindle_get_metadata(void)
{
	const char *file = getenv("VINDLE_METADATA_FILE");
	gchar *text = NULL;
	gsize length = 0;
	// A variable set to nothing counts as unset.
	if (!file || !*file)
		file = "/etc/device/metadata.json";
	if (!g_file_get_contents(file, &text, &length, NULL))
		return NULL;
	// The caller gets no length, so a NUL byte inside would silently cut the text short.
	if (memchr(text, 0, length)) {
		g_free(text);
		return NULL;
	}
	return text;
}
