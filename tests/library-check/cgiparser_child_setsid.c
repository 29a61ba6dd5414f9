// SPDX-License-Identifier: MIT
/*
 * cgiparser_child_holds_stdout.c, its helper calling setsid first.
 */
#define CHILD_SETSID
#include "cgiparser_child_holds_stdout.c"
