// SPDX-License-Identifier: MIT
#include "zvlog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#define ZV_LOG_IDENT "vindle2.cgi"
#define ZV_LOG_PATH "/dev/log"
/* The longest line, frame and ending included: what classic syslog daemons
 * take whole in one datagram, and what one write to a pipe puts in at once
 * (PIPE_BUF), so that lines of processes sharing standard error never mix.
 * A longer line is cut and ends in the mark. */
#define ZV_LOG_MAX_LINE 4096
#define ZV_LOG_CUT_MARK "[...]"

/* Connected to the log receiver, or -1 until a line needs it; its type,
 * SOCK_DGRAM or, where the receiver only takes a stream, SOCK_STREAM. */
static int log_socket = -1;
static int log_socket_type = SOCK_DGRAM;

/* How a line reaches standard error without ever waiting, chosen at its
 * first line. */
enum stderr_route {
	STDERR_UNKNOWN,
	STDERR_NONE,     /* closed, or open for reading only */
	STDERR_WRITE,    /* a terminal or a file: written as it is */
	STDERR_SOCKET,   /* sent with MSG_DONTWAIT */
	STDERR_REOPENED, /* a pipe or FIFO, reopened not to block */
	STDERR_POLLED,   /* a pipe that could not be reopened */
};

static enum stderr_route stderr_route = STDERR_UNKNOWN;
static int stderr_reopened = -1;

/* The system log's priority of each GLib level, most severe first; a
 * user-defined level (1 << G_LOG_LEVEL_USER_SHIFT and above) takes notice. */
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

/* The four pieces of one line of at most ZV_LOG_MAX_LINE bytes: the head,
 * the message or as much of it as fits, the mark if it was cut, and the
 * ending; every log destination writes its lines through this. */
static void line_parts(struct iovec parts[4], const char *head,
    size_t head_length, const char *message, const char *ending,
    size_t ending_length)
{
	int cut;
	size_t length = fitting_length(message, strlen(message),
	    ZV_LOG_MAX_LINE - head_length - ending_length, &cut);

	parts[0].iov_base = (void *)head;
	parts[0].iov_len = head_length;
	parts[1].iov_base = (void *)message;
	parts[1].iov_len = length;
	parts[2].iov_base = (void *)ZV_LOG_CUT_MARK;
	parts[2].iov_len = cut ? sizeof ZV_LOG_CUT_MARK - 1 : 0;
	parts[3].iov_base = (void *)ending;
	parts[3].iov_len = ending_length;
}

static size_t parts_length(const struct iovec *parts, size_t count)
{
	size_t length = 0;
	size_t i;

	for (i = 0; i < count; i++)
		length += parts[i].iov_len;
	return length;
}

static void close_log_socket(void)
{
	close(log_socket);
	log_socket = -1;
}

/* Connects a socket of the type to the receiver without waiting: a stream
 * connection that cannot be made at once is given up.  0, or an errno. */
static int connect_as(int type)
{
	struct sockaddr_un address = { .sun_family = AF_UNIX,
		.sun_path = ZV_LOG_PATH };
	int failure;

	log_socket = socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (log_socket == -1)
		return errno;
	if (connect(log_socket, (struct sockaddr *)&address, sizeof address) ==
	    0) {
		log_socket_type = type;
		return 0;
	}
	failure = errno;
	close_log_socket();
	return failure;
}

/* A receiver that takes only a stream refuses a datagram connection for its
 * type; syslog(3) then connects as a stream, and so does this. */
static int connect_log_socket(void)
{
	int failure = connect_as(SOCK_DGRAM);

	if (failure == EPROTOTYPE)
		failure = connect_as(SOCK_STREAM);
	return failure == 0 ? 0 : -1;
}

/* Sends one line without ever waiting: a receiver that cannot take it at
 * once loses it.  On a stream the frame ends in a NUL byte, as syslog(3)
 * ends it there; a stream that took only part of a frame is closed, so that
 * the next line begins a frame on a new connection.  Any other failure may
 * mean that the receiver has started again on a new socket: the line is
 * tried once more on a new connection. */
static void send_line(const char *head, size_t head_length, const char *message)
{
	struct iovec parts[4];
	struct msghdr line = { .msg_iov = parts, .msg_iovlen = 4 };
	int attempt;

	for (attempt = 0; attempt < 2; attempt++) {
		ssize_t sent;

		if (log_socket == -1 && connect_log_socket() != 0)
			return;
		/* "" holds the NUL byte that ends a frame on a stream. */
		line_parts(parts, head, head_length, message, "",
		    log_socket_type == SOCK_STREAM ? 1 : 0);
		sent = sendmsg(log_socket, &line, MSG_DONTWAIT | MSG_NOSIGNAL);
		if (sent >= 0) {
			if ((size_t)sent != parts_length(parts, 4))
				close_log_socket();
			return;
		}
		if (errno == EAGAIN || errno == EWOULDBLOCK)
			return;
		close_log_socket();
	}
}

static void to_syslog(const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer unused)
{
	char head[80];
	size_t head_length =
	    frame_head(head, sizeof head, syslog_priority(level));

	(void)domain;
	(void)unused;
	send_line(head, head_length, message);
}

/* A descriptor of its own on the pipe or FIFO that standard error is, open
 * not to block: the flags of descriptor 2 belong to the open file it shares
 * with the web server, and are not this program's to change. */
static enum stderr_route reopen_stderr(void)
{
	stderr_reopened = open("/proc/self/fd/2",
	    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (stderr_reopened != -1)
		return STDERR_REOPENED;
	/* A FIFO without a reader refuses the open; a write would fail too. */
	return errno == ENXIO ? STDERR_NONE : STDERR_POLLED;
}

static enum stderr_route choose_stderr_route(void)
{
	struct stat file;
	int flags = fcntl(STDERR_FILENO, F_GETFL);

	/* Without /dev/null, the read end of an empty pipe stands for a
	 * closed standard error. */
	if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY ||
	    fstat(STDERR_FILENO, &file) != 0)
		return STDERR_NONE;
	if (S_ISSOCK(file.st_mode))
		return STDERR_SOCKET;
	if (S_ISFIFO(file.st_mode) && (flags & O_NONBLOCK) == 0)
		return reopen_stderr();
	return STDERR_WRITE;
}

/* Whether a pipe has room for a line now.  Another writer can take that
 * room first, so a pipe reached this way may still make a write wait; only
 * where /proc is missing. */
static int stderr_has_room(void)
{
	struct pollfd output = { STDERR_FILENO, POLLOUT, 0 };

	return poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0;
}

/* Writes the line with SIGPIPE held back, so that a standard error whose
 * reader has gone loses the line and never ends the caller, who may keep
 * SIGPIPE's default for its own output.  A SIGPIPE that this write raised is
 * taken back; one that was pending before is left to the caller. */
static void write_without_sigpipe(int fd, const struct iovec *parts, int count)
{
	static const struct timespec AT_ONCE = { 0, 0 };
	sigset_t pipe_only;
	sigset_t caller_mask;
	sigset_t pending;
	int was_pending;

	sigemptyset(&pipe_only);
	sigaddset(&pipe_only, SIGPIPE);
	if (pthread_sigmask(SIG_BLOCK, &pipe_only, &caller_mask) != 0)
		return;
	was_pending =
	    sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
	if (writev(fd, parts, count) < 0 && errno == EPIPE && !was_pending)
		(void)sigtimedwait(&pipe_only, NULL, &AT_ONCE);
	(void)pthread_sigmask(SIG_SETMASK, &caller_mask, NULL);
}

/* Writes one line in one call, so that lines of concurrent processes never
 * mix; a line that cannot be written at once has nowhere else to go. */
static void write_stderr_line(struct iovec *parts, size_t count)
{
	struct msghdr line = { .msg_iov = parts, .msg_iovlen = count };
	int fd = STDERR_FILENO;

	if (stderr_route == STDERR_UNKNOWN)
		stderr_route = choose_stderr_route();
	if (stderr_route == STDERR_NONE ||
	    (stderr_route == STDERR_POLLED && !stderr_has_room()))
		return;
	if (stderr_route == STDERR_SOCKET) {
		(void)sendmsg(fd, &line, MSG_DONTWAIT | MSG_NOSIGNAL);
		return;
	}
	if (stderr_route == STDERR_REOPENED)
		fd = stderr_reopened;
	write_without_sigpipe(fd, parts, (int)count);
}

static void to_stderr(const gchar *domain, GLogLevelFlags level,
    const gchar *message, gpointer unused)
{
	struct iovec parts[4];

	(void)domain;
	(void)level;
	(void)unused;
	line_parts(parts, "", 0, message, "\n", 1);
	write_stderr_line(parts, 4);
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
