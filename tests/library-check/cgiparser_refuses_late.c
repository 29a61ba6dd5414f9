// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with one fault put in: when the input ends
 * before the body does, it refuses the body only 4 s later, as a library
 * that waits out a timer of its own instead of taking the end as it comes.
 * That is within the stand-in's 10 s deadline for a body that stalls, but
 * not at once.  The library check must report it.
 */
#include <unistd.h>

static ssize_t read_then_linger_at_end(int fd, void *buffer, size_t count)
{
	ssize_t n = read(fd, buffer, count);

	if (n == 0)
		sleep(4);
	return n;
}

#define read(fd, buffer, count) read_then_linger_at_end(fd, buffer, count)
#include "cgiparser.c"
