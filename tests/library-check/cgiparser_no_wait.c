// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with one fault put in: it takes only what
 * standard input holds at once and refuses a body that is still on its way.
 * The library check must report it.
 */
#include <errno.h>
#include <poll.h>

static int poll_without_waiting(struct pollfd *fds, nfds_t count)
{
	int ready = poll(fds, count, 0);

	if (ready == 0) {
		errno = EAGAIN;
		return -1;
	}
	return ready;
}

#define poll(fds, count, timeout_ms) poll_without_waiting(fds, count)
#include "cgiparser.c"
