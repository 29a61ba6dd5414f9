// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with a choice of its own, no fault: a body
 * that holds a NUL byte is given cut at it instead of refused.  The library
 * check must report the difference and fail nothing.
 */
#include <string.h>

#define memchr(text, byte, length) ((void)(text), (void)(length), (void *)NULL)
#include "cgiparser.c"
