// SPDX-License-Identifier: MIT
/*
 * The stand-in logging library with one fault put in: it waits 10 s on
 * every line, as a logger that waits for a slow receiver does, so every
 * request that logs takes 10 s longer than its answer needs.  The library
 * check must report it.
 */
#define zv_log_syslog stand_in_log_syslog
#include "zvlog.c"
#undef zv_log_syslog

static GLogFunc stand_in_handler;

static void after_10s(const gchar *domain, GLogLevelFlags level, const gchar *message,
    gpointer data)
{
	sleep(10);
	stand_in_handler(domain, level, message, data);
}

ZVLOG_API int zv_log_syslog(void)
{
	int status = stand_in_log_syslog();

	stand_in_handler = g_log_set_default_handler(after_10s, NULL);
	return status;
}
