// SPDX-License-Identifier: MIT
#include "cgiparser.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

/* A client that stalls or trickles its body must not hold a process. */
#define CGI_BODY_TIMEOUT_SECONDS 10

static char *saved_body;
static char empty_body[1];

/* Bytes announced by CONTENT_LENGTH; 0 when there is no usable number. */
static gint64 announced_length(void)
{
	const char *text = getenv("CONTENT_LENGTH");
	char *end;
	gint64 length;

	if (text == NULL)
		return 0;
	errno = 0;
	length = g_ascii_strtoll(text, &end, 10);
	if (errno != 0 || end == text || *end != '\0' || length < 0)
		return 0;
	return length;
}

static gint64 now_ms(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (gint64)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits until standard input is readable or the deadline passes. */
static int wait_readable(gint64 deadline_ms)
{
	struct pollfd input = { .fd = STDIN_FILENO, .events = POLLIN };

	for (;;) {
		gint64 left = deadline_ms - now_ms();
		int ready;

		if (left <= 0)
			return -1;
		ready = poll(&input, 1, (int)left);
		if (ready > 0)
			return 0;
		if (ready < 0 && errno != EINTR)
			return -1;
	}
}

/* Reads exactly length bytes into buffer; -1 on early end, error or timeout. */
static int read_exactly(char *buffer, size_t length)
{
	gint64 deadline_ms = now_ms() + CGI_BODY_TIMEOUT_SECONDS * 1000;
	size_t got = 0;

	while (got < length) {
		ssize_t n;

		if (wait_readable(deadline_ms) != 0)
			return -1;
		n = read(STDIN_FILENO, buffer + got, length - got);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0)
			return -1;
		got += (size_t)n;
	}
	return 0;
}

int32_t CGI_save_env(size_t max_length)
{
	gint64 length = announced_length();
	char *body;

	CGI_cleanup();
	if ((guint64)length > max_length)
		return -1;
	if (length == 0) {
		saved_body = empty_body;
		return 0;
	}
	body = g_malloc((gsize)length + 1);
	if (read_exactly(body, (size_t)length) != 0 ||
	    memchr(body, '\0', (size_t)length) != NULL) {
		g_free(body);
		return -1;
	}
	body[length] = '\0';
	saved_body = body;
	return 0;
}

const char *CGI_get_query(void)
{
	return saved_body;
}

void CGI_cleanup(void)
{
	if (saved_body != empty_body)
		g_free(saved_body);
	saved_body = NULL;
}
