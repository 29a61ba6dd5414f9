/* SPDX-License-Identifier: MIT */
/* The mounts of a private /dev (private_dev_mount.h). */
#define _GNU_SOURCE
#include "private_dev_mount.h"

#include <errno.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>

/* Makes the mounts in order and stops at the first failure, leaving those already made in place. */
int private_dev_mount(const char *dev, const char *empty_proc, int real_null)
{
	char null_path[4096];

	if ((size_t)snprintf(null_path, sizeof null_path, "%s/null", dev) >= sizeof null_path) {
		errno = ENAMETOOLONG;
		return -1;
	}
	/* On shared mounts the binds below would propagate out of this namespace. */
	if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0)
		return -1;
	if (empty_proc &&
	    ((mkdir(empty_proc, 0755) != 0 && errno != EEXIST) ||
	        mount(empty_proc, "/proc", NULL, MS_BIND, NULL) != 0))
		return -1;
	/* Once dev covers /dev, this source path would name dev's own null. */
	if (real_null && mount("/dev/null", null_path, NULL, MS_BIND, NULL) != 0)
		return -1;
	/* MS_REC carries the bind on null_path along. */
	return mount(dev, "/dev", NULL, MS_BIND | MS_REC, NULL) == 0 ? 0 : -1;
}
