// SPDX-License-Identifier: MIT
/* A device's own log router: g_log messages to the system log, or to
 * standard error with ZV_LOG_STDERR=1. */
#ifndef DEVICE_ZVLOG_H
#define DEVICE_ZVLOG_H
#ifdef __cplusplus
extern "C" {
#endif
int zv_log_syslog(void);
#ifdef __cplusplus
}
#endif
#endif
