// SPDX-License-Identifier: MIT
/* A device's own metadata source: the file VINDLE_METADATA_FILE names, or
 * /etc/device/metadata.json; the text is freed with g_free. */
#ifndef DEVICE_VINDLE_H
#define DEVICE_VINDLE_H
#ifdef __cplusplus
extern "C" {
#endif
char *vindle_get_metadata(void);
#ifdef __cplusplus
}
#endif
#endif
