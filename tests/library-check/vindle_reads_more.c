// SPDX-License-Identifier: MIT
/*
 * The stand-in metadata library with a choice of its own, no fault: it is
 * built with a larger bound (VINDLE_METADATA_MAX_BYTES), so it gives a text
 * the stand-in would not read.  The library check must report the
 * difference and fail nothing.
 */
#include "vindle.c"
