// SPDX-License-Identifier: MIT
/*
 * Starts a logging library the way the program does and logs one message at
 * each level the program uses, so that a run can see where they go.  It
 * writes nothing itself: whatever reaches standard output is the library's.
 */
#include <glib.h>

#include <zvlog.h>

int main(void)
{
	zv_log_syslog();
	g_log(NULL, G_LOG_LEVEL_WARNING, "%sprobe: a message at level 16 (warning)", "");
	g_log(NULL, (GLogLevelFlags)(1 << G_LOG_LEVEL_USER_SHIFT),
	    "%sprobe: a message at level 256 (the first user level)", "");
	return 0;
}
