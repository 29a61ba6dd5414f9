// SPDX-License-Identifier: MIT
#include "zvlog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#define ZV_LOG_IDENT "vindle2.cgi"
#define ZV_LOG_PATH "/dev/log"
/* The longest datagram, frame included: what classic syslog daemons take
 * whole.  A longer line is cut and ends in the mark. */
#define ZV_LOG_MAX_LINE 4096
#define ZV_LOG_CUT_MARK "[...]"

/* Connected to the log receiver, or -1 until a line needs it. */
static int log_socket = -1;

/* The system log's priority of each GLib level, most severe first; the
 * program's own level, 256, and any other take notice. */
static const struct {
	GLogLevelFlags level;
	int priority;
} PRIORITIES[] = {
	{ G_LOG_LEVEL_ERROR, LOG_ERR },
	{ G_LOG_LEVEL_CRITICAL, LOG_CRIT },
	{ G_LOG_LEVEL_WARNING, LOG_WARNING },
	{ G_LOG_LEVEL_MESSAGE, LOG_NOTICE },
	{ G_LOG_LEVEL_INFO, LOG_INFO },
	{ G_LOG_LEVEL_DEBUG, LOG_DEBUG },
};

static int syslog_priority(GLogLevelFlags level)
{
	size_t i;

	for (i = 0; i < sizeof PRIORITIES / sizeof PRIORITIES[0]; i++)
		if (level & PRIORITIES[i].level)
			return PRIORITIES[i].priority;
	return LOG_NOTICE;
}

/* "<priority>Mmm dd hh:mm:ss vindle2.cgi[pid]: " in local time, as syslog(3)
 * begins a line for facility user; its length. */
static size_t frame_head(char *head, size_t size, int priority)
{
	static const char MONTHS[12][4] = { "Jan", "Feb", "Mar", "Apr", "May",
		"Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
	time_t now = time(NULL);
	struct tm local;
	int length;

	if (localtime_r(&now, &local) == NULL)
		memset(&local, 0, sizeof local);
	length = snprintf(head, size,
	    "<%d>%s %2d %02d:%02d:%02d " ZV_LOG_IDENT "[%ld]: ",
	    LOG_USER | priority, MONTHS[local.tm_mon % 12], local.tm_mday,
	    local.tm_hour, local.tm_min, local.tm_sec, (long)getpid());
	if (length < 0)
		return 0;
	return (size_t)length < size ? (size_t)length : size - 1;
}

/* How much of text fits in room bytes: all of it, or a cut that ends on a
 * UTF-8 character boundary and leaves room for the mark. */
static size_t fitting_length(const char *text, size_t length, size_t room,
    int *cut)
{
	size_t end;

	*cut = length > room;
	if (!*cut)
		return length;
	end = room - (sizeof ZV_LOG_CUT_MARK - 1);
	/* A byte 10xxxxxx continues a character begun before it. */
	while (end > 0 && ((unsigned char)text[end] & 0xC0) == 0x80)
		end--;
	return end;
}

static int connect_log_socket(void)
{
	struct sockaddr_un address = { .sun_family = AF_UNIX,
		.sun_path = ZV_LOG_PATH };

	log_socket =
	    socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (log_socket == -1)
		return -1;
	if (connect(log_socket, (struct sockaddr *)&address, sizeof address) !=
	    0) {
		close(log_socket);
		log_socket = -1;
		return -1;
	}
	return 0;
}

/* Sends one datagram without ever waiting: a receiver that cannot take it
 * at once loses it.  Any other failure may mean that the receiver has
 * started again on a new socket: the line is tried once more on a new
 * connection. */
static void send_line(const struct iovec *parts, size_t count)
{
	struct msghdr line = { .msg_iov = (struct iovec *)parts,
		.msg_iovlen = count };
	int attempt;

	for (attempt = 0; attempt < 2; attempt++) {
		if (log_socket == -1 && connect_log_socket() != 0)
			return;
		if (sendmsg(log_socket, &line, MSG_DONTWAIT | MSG_NOSIGNAL) >=
		    0)
			return;
		if (errno == EAGAIN || errno == EWOULDBLOCK)
			return;
		close(log_socket);
		log_socket = -1;
	}
}

static void to_syslog(const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer unused)
{
	char head[80];
	size_t head_length =
	    frame_head(head, sizeof head, syslog_priority(level));
	int cut;
	size_t length = fitting_length(message, strlen(message),
	    ZV_LOG_MAX_LINE - head_length, &cut);
	struct iovec parts[3] = {
		{ .iov_base = head, .iov_len = head_length },
		{ .iov_base = (void *)message, .iov_len = length },
		{ .iov_base = (void *)ZV_LOG_CUT_MARK,
		    .iov_len = cut ? sizeof ZV_LOG_CUT_MARK - 1 : 0 },
	};

	(void)domain;
	(void)unused;
	send_line(parts, 3);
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
	g_log_set_default_handler(to_syslog, NULL);
	return 0;
}
