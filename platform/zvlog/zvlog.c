#include "zvlog.h"

#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <glib.h>

#define ZV_LOG_IDENT "vindle2.cgi"

static int syslog_priority(GLogLevelFlags level)
{
	if (level & G_LOG_LEVEL_ERROR)
		return LOG_ERR;
	if (level & G_LOG_LEVEL_CRITICAL)
		return LOG_CRIT;
	if (level & G_LOG_LEVEL_WARNING)
		return LOG_WARNING;
	if (level & G_LOG_LEVEL_MESSAGE)
		return LOG_NOTICE;
	if (level & G_LOG_LEVEL_INFO)
		return LOG_INFO;
	if (level & G_LOG_LEVEL_DEBUG)
		return LOG_DEBUG;
	return LOG_NOTICE;
}

static void to_syslog(const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer unused)
{
	(void)domain;
	(void)unused;
	syslog(syslog_priority(level), "%s", message);
}

static void to_stderr(const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer unused)
{
	/* One write per line, so lines of concurrent processes never mix. */
	struct iovec line[2] = {
		{ .iov_base = (void *)message, .iov_len = strlen(message) },
		{ .iov_base = (void *)"\n", .iov_len = 1 },
	};

	(void)domain;
	(void)level;
	(void)unused;
	/* A line that cannot be written has nowhere else to go. */
	if (writev(STDERR_FILENO, line, 2) < 0)
		return;
}

int zv_log_syslog(void)
{
	const char *to_console = getenv("ZV_LOG_STDERR");

	if (to_console != NULL && strcmp(to_console, "1") == 0) {
		g_log_set_default_handler(to_stderr, NULL);
		return 0;
	}
	openlog(ZV_LOG_IDENT, 0, LOG_USER);
	g_log_set_default_handler(to_syslog, NULL);
	return 0;
}
