// SPDX-License-Identifier: MIT
#include "vindle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#ifndef VINDLE_DEFAULT_METADATA_FILE
#error "VINDLE_DEFAULT_METADATA_FILE must name the installed metadata file"
#endif
#ifndef VINDLE_METADATA_MAX_BYTES
#error "VINDLE_METADATA_MAX_BYTES must give the largest metadata file, in bytes"
#endif
_Static_assert(VINDLE_METADATA_MAX_BYTES > 0 &&
        VINDLE_METADATA_MAX_BYTES < SIZE_MAX / 2,
    "VINDLE_METADATA_MAX_BYTES must be a positive size");

/* What a file whose size says nothing (as in /proc) is read in first. */
#define VINDLE_FIRST_READ 4096

/* Reads fd to its end into a new NUL-terminated text, first into a buffer
 * for expected bytes; NULL when it holds more than the bound or a read
 * fails. */
static char *read_to_end(int fd, size_t expected, size_t *length)
{
	const size_t limit = VINDLE_METADATA_MAX_BYTES;
	/* One byte more than the bound, to see a file that is too large. */
	size_t capacity = (expected > 0 ? expected : VINDLE_FIRST_READ) + 1;
	size_t got = 0;
	char *text = g_try_malloc(capacity + 1);

	while (text != NULL) {
		ssize_t n;

		if (got == capacity) {
			char *larger;

			capacity =
			    capacity > limit / 2 ? limit + 1 : capacity * 2;
			larger = g_try_realloc(text, capacity + 1);
			if (larger == NULL)
				break;
			text = larger;
		}
		n = read(fd, text + got, capacity - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 || got + (size_t)n > limit)
			break;
		if (n == 0) {
			text[got] = '\0';
			*length = got;
			return text;
		}
		got += (size_t)n;
	}
	g_free(text);
	return NULL;
}

char *vindle_get_metadata(void)
{
	const char *path = getenv("VINDLE_METADATA_FILE");
	struct stat file;
	char *text = NULL;
	size_t length = 0;
	int fd;

	if (path == NULL || *path == '\0')
		path = VINDLE_DEFAULT_METADATA_FILE;
	/* A FIFO or a device must neither hold the open nor be read without
	 * end. */
	fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd == -1)
		return NULL;
	if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
	    (unsigned long long)file.st_size <= VINDLE_METADATA_MAX_BYTES)
		text = read_to_end(fd, (size_t)file.st_size, &length);
	close(fd);
	/* A NUL inside would cut the text short of what the file holds. */
	if (text != NULL && memchr(text, '\0', length) != NULL) {
		g_free(text);
		return NULL;
	}
	return text;
}
