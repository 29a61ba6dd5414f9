// SPDX-License-Identifier: MIT
/*
 * libvindle: the device's metadata, as JSON text.
 *
 * The text is read from the file named by VINDLE_METADATA_FILE when that is
 * set and not empty, otherwise from the file installed with the library
 * (<datadir>/vindle/metadata.json).  A device may replace this library with
 * its own build as long as it keeps vindle_get_metadata and its meaning.
 */
#ifndef VINDLE_H
#define VINDLE_H

#if defined(VINDLE_BUILD)
#define VINDLE_API __attribute__((visibility("default")))
#else
#define VINDLE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Returns the metadata file's bytes, unchanged and unchecked, as a new
 * NUL-terminated text to be freed with g_free; an empty file gives "".
 * The file is opened without waiting and read to its end, whatever size it
 * reports (a file in /proc reports 0).  Returns NULL when the file cannot be
 * read, is not a regular file (a FIFO, a device, a folder), holds more than
 * VINDLE_METADATA_MAX_BYTES (fixed when the library is configured; 1 MiB
 * unless the build says otherwise) or holds a NUL byte.
 */
VINDLE_API char *vindle_get_metadata(void);

#ifdef __cplusplus
}
#endif

#endif /* VINDLE_H */
