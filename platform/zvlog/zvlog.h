// SPDX-License-Identifier: MIT
/*
 * libzvlog: sends the program's GLib log messages to the system log.
 *
 * Priorities, from the GLib level of a message:
 *   G_LOG_LEVEL_ERROR     LOG_ERR
 *   G_LOG_LEVEL_CRITICAL  LOG_CRIT
 *   G_LOG_LEVEL_WARNING   LOG_WARNING
 *   G_LOG_LEVEL_MESSAGE   LOG_NOTICE
 *   G_LOG_LEVEL_INFO      LOG_INFO
 *   G_LOG_LEVEL_DEBUG     LOG_DEBUG
 *   user-defined levels   LOG_NOTICE
 * Each message is one datagram to the system log socket /dev/log, framed as
 * syslog(3) frames it: "<priority>Mmm dd hh:mm:ss vindle2.cgi[pid]: text",
 * facility LOG_USER, local time, the text unchanged.  A receiver that takes
 * only a stream (it refuses the datagram connection with EPROTOTYPE) gets
 * the same frames on a stream connection, each ended by a NUL byte, as
 * syslog(3) ends them there.  Logging never waits: the socket does not
 * block, a line that the receiver cannot take at once is dropped, as is a
 * line while there is no receiver, and a stream connection that cannot be
 * made at once or that takes only part of a frame is given up (the line is
 * lost; the next one connects anew).  A receiver that has started again is
 * reconnected to.  A line holds at most 4096 bytes, frame and ending
 * included: the text of a longer line is cut at a UTF-8 character boundary
 * and ends in the mark "[...]".
 *
 * With ZV_LOG_STDERR=1 in the environment (that value only), each message
 * is written to standard error instead: its text and a line feed, at most
 * 4096 bytes, cut and marked the same way, in one write, so that the lines
 * of processes sharing a pipe never mix.  That never waits either: a pipe
 * or FIFO is written through a descriptor of the library's own opened not
 * to block (through /proc/self/fd/2; the flags of descriptor 2 are shared
 * with whoever started the program and stay as they are), a socket with
 * MSG_DONTWAIT; a line it cannot take at once is dropped.  A terminal or a
 * file is written as it is.
 *
 * A device may replace this library with its own build as long as it keeps
 * zv_log_syslog and its meaning.
 */
#ifndef ZVLOG_H
#define ZVLOG_H

#if defined(ZVLOG_BUILD)
#define ZVLOG_API __attribute__((visibility("default")))
#else
#define ZVLOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Routes every later g_log message as above.  Returns 0. */
ZVLOG_API int zv_log_syslog(void);

#ifdef __cplusplus
}
#endif

#endif /* ZVLOG_H */
