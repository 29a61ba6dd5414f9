// SPDX-License-Identifier: MIT
/*
 * The stand-in capture library with one fault put in: capturing a request
 * forks a helper that keeps standard output (the answer) open for 40 s after
 * the program has exited.  Behind a web server the answer would not end
 * until the helper does.  With CHILD_SETSID the helper first leaves the
 * program's session, as a daemon does, out of reach of a clean-up by process
 * group.  The library check must report it, and end the helper.
 */
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

static void fork_holder(void)
{
	if (fork() == 0) {
#ifdef CHILD_SETSID
		setsid();
#endif
		sleep(40);
		_exit(0);
	}
}

#define CGI_save_env stand_in_save_env
#include "cgiparser.c"
#undef CGI_save_env

CGIPARSER_API int32_t CGI_save_env(size_t max_length)
{
	fork_holder();
	return stand_in_save_env(max_length);
}
