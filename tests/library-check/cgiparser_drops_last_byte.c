// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with one fault put in: the body it gives has
 * lost its last byte, as from a library that miscounts CONTENT_LENGTH by one.
 * The library check must report it.
 */
#define CGI_save_env stand_in_save_env
#include "cgiparser.c"
#undef CGI_save_env

CGIPARSER_API int32_t CGI_save_env(size_t max_length)
{
	int32_t result = stand_in_save_env(max_length);

	if (result == 0 && saved_body[0] != '\0')
		saved_body[strlen(saved_body) - 1] = '\0';
	return result;
}
