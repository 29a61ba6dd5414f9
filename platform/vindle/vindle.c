#include "vindle.h"

#include <stdlib.h>
#include <string.h>

#include <glib.h>

#ifndef VINDLE_DEFAULT_METADATA_FILE
#error "VINDLE_DEFAULT_METADATA_FILE must name the installed metadata file"
#endif

char *vindle_get_metadata(void)
{
	const char *path = getenv("VINDLE_METADATA_FILE");
	gchar *text;
	gsize length;

	if (path == NULL || *path == '\0')
		path = VINDLE_DEFAULT_METADATA_FILE;
	if (!g_file_get_contents(path, &text, &length, NULL))
		return NULL;
	/* A NUL inside would cut the text short of what the file holds. */
	if (memchr(text, '\0', length) != NULL) {
		g_free(text);
		return NULL;
	}
	return text;
}
