// SPDX-License-Identifier: MIT
/*
 * Asks a metadata library once for its text, as the program does, and writes
 * the text unchanged to the file named by its one argument.  Exit status 0
 * with the text, 3 when the library gave none, 2 when the file cannot be
 * written.  It writes nothing to standard output itself.
 */
#include <stdio.h>
#include <string.h>

#include <glib.h>

#include <vindle.h>

enum { GAVE_TEXT = 0, CANNOT_WRITE = 2, GAVE_NONE = 3 };

static int write_text(const char *path, const char *text)
{
	size_t length = strlen(text);
	FILE *out = fopen(path, "wb");
	int status = GAVE_TEXT;

	if (out == NULL)
		return CANNOT_WRITE;
	if (fwrite(text, 1, length, out) != length)
		status = CANNOT_WRITE;
	if (fclose(out) != 0)
		status = CANNOT_WRITE;
	return status;
}

int main(int argc, char **argv)
{
	char *text;
	int status;

	if (argc != 2)
		return CANNOT_WRITE;
	text = vindle_get_metadata();
	if (text == NULL)
		return GAVE_NONE;
	status = write_text(argv[1], text);
	g_free(text);
	return status;
}
