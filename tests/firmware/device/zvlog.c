// SPDX-License-Identifier: MIT
#include "zvlog.h"

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

static void route(const gchar *domain, GLogLevelFlags level, const gchar *text, gpointer data)
{
	(void)domain;
	(void)data;
	const char *to_stderr = getenv("ZV_LOG_STDERR");
	if (to_stderr && strcmp(to_stderr, "1") == 0) {
		fprintf(stderr, "%s\n", text);
		return;
	}
	// level can carry flag bits beside the level, so a mask tests for the warning; without that
	// bit a message goes out as LOG_NOTICE.
	syslog((level & G_LOG_LEVEL_WARNING) ? LOG_WARNING : LOG_NOTICE, "%s", text);
}

int zv_log_syslog(void)
{
	// Domains with a handler of their own bypass route.
	g_log_set_default_handler(route, NULL);
	return 0;
}
