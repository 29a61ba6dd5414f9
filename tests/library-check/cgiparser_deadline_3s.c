// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with another choice of its own: it gives a
 * body that stalls 3 s, not 10 s, before refusing it.  That is no fault, a
 * choice the check must show as differing from the stand-in, never as
 * holding like it.
 */
#include <errno.h>
#include <poll.h>
#include <time.h>

static int poll_within_3s(struct pollfd *fds, nfds_t count, int timeout_ms)
{
	static struct timespec first;
	struct timespec now;
	long left_ms;

	clock_gettime(CLOCK_MONOTONIC, &now);
	if (first.tv_sec == 0 && first.tv_nsec == 0)
		first = now;
	left_ms =
	    3000 - ((now.tv_sec - first.tv_sec) * 1000 + (now.tv_nsec - first.tv_nsec) / 1000000);
	if (left_ms <= 0) {
		errno = ETIMEDOUT;
		return -1;
	}
	return poll(fds, count, timeout_ms < left_ms ? timeout_ms : (int)left_ms);
}

#define poll(fds, count, timeout_ms) poll_within_3s(fds, count, timeout_ms)
#include "cgiparser.c"
