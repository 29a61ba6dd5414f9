// SPDX-License-Identifier: MIT
/*
 * The stand-in logging library with one fault put in: every message goes to
 * standard output, into the middle of the HTTP answer.  The library check
 * must report it.
 */
#define zv_log_syslog stand_in_log_syslog
#include "zvlog.c"
#undef zv_log_syslog

static void to_stdout(const gchar *domain, GLogLevelFlags level, const gchar *message,
    gpointer unused)
{
	(void)domain;
	(void)level;
	(void)unused;
	if (write(STDOUT_FILENO, message, strlen(message)) < 0 || write(STDOUT_FILENO, "\n", 1) < 0)
		return;
}

ZVLOG_API int zv_log_syslog(void)
{
	stand_in_log_syslog();
	g_log_set_default_handler(to_stdout, NULL);
	return 0;
}
