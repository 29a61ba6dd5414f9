// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with a choice of its own, no fault: when it
 * cannot capture the body it says why on standard error.  The library check
 * must not fail it for that.
 */
#define CGI_save_env stand_in_save_env
#include "cgiparser.c"
#undef CGI_save_env

#include <stdio.h>

CGIPARSER_API int32_t CGI_save_env(size_t max_length)
{
	int32_t result = stand_in_save_env(max_length);

	if (result != 0)
		fprintf(stderr, "cgiparser: no body captured (CONTENT_LENGTH %s)\n",
		    getenv("CONTENT_LENGTH") ? getenv("CONTENT_LENGTH") : "unset");
	return result;
}
