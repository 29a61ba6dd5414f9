// SPDX-License-Identifier: MIT
// The body is read in one go: enough for the requests of the firmware
// tests, and no more careful than a device's library need be to answer them.
#include "cgiparser.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char *body;

int32_t CGI_save_env(size_t max_length)
{
	const char *text = getenv("CONTENT_LENGTH");
	long long length = text ? strtoll(text, NULL, 10) : 0;
	size_t got = 0;
	if (length < 0)
		length = 0;
	if ((unsigned long long)length > max_length)
		return 1;
	body = calloc((size_t)length + 1, 1);
	if (!body)
		return 1;
	while (got < (size_t)length) {
		ssize_t n = read(0, body + got, (size_t)length - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return 1;
		got += (size_t)n;
	}
	return memchr(body, 0, got) ? 1 : 0;
}

const char *CGI_get_query(void)
{
	return body;
}

void CGI_cleanup(void)
{
	free(body);
	body = NULL;
}
