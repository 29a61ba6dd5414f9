// SPDX-License-Identifier: MIT
/*
 * The stand-in metadata library with one fault put in: a number comes first
 * among the records of the text it gives.  The library check must report it.
 */
#define vindle_get_metadata stand_in_get_metadata
#include "vindle.c"
#undef vindle_get_metadata

VINDLE_API char *vindle_get_metadata(void)
{
	char *text = stand_in_get_metadata();
	char *open = text != NULL ? strchr(text, '[') : NULL;
	char *changed;

	if (open == NULL)
		return text;
	changed = g_strdup_printf("[1,%s", open + 1);
	g_free(text);
	return changed;
}
