/* SPDX-License-Identifier: MIT */
/*
 * The mounts of a private /dev, the one harness of every run that needs one:
 * case_runner's runs with the log sent to a receiver of their own, and the
 * C++ tests through private_dev.h.  Plain C, so that the runner links it
 * statically.
 */
#ifndef PRIVATE_DEV_MOUNT_H
#define PRIVATE_DEV_MOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

/* In this process, in a mount namespace of its own (made by the caller):
 * every mount made private, the folder dev bound at /dev and, with
 * empty_proc, that empty folder bound at /proc.  With real_null, dev/null
 * (a file the caller made) is the system's /dev/null first.  0, or -1 with
 * errno set. */
int private_dev_mount(const char *dev, const char *empty_proc, int real_null);

#ifdef __cplusplus
}
#endif

#endif
