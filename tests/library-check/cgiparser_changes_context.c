// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with one fault put in: the first letter of
 * the body's context changes case, as from a library that mangles a byte.
 * The library check must report it.
 */
#define CGI_save_env stand_in_save_env
#include "cgiparser.c"
#undef CGI_save_env

CGIPARSER_API int32_t CGI_save_env(size_t max_length)
{
	int32_t result = stand_in_save_env(max_length);
	char *name = result == 0 ? strstr(saved_body, "\"context\"") : NULL;
	char *value = name != NULL ? strchr(name + strlen("\"context\""), '"') : NULL;

	if (value != NULL && g_ascii_isalpha(value[1]))
		value[1] ^= 0x20;
	return result;
}
