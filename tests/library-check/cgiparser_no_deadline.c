// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with one fault put in: it waits for the rest
 * of a body for ever, so a client that stalls holds the process.  The
 * library check must report it.
 */
#include <poll.h>

#define poll(fds, count, timeout_ms) poll(fds, count, -1)
#include "cgiparser.c"
