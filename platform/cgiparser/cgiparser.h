// SPDX-License-Identifier: MIT
/*
 * libcgiparser: captures the body of one CGI/1.1 request.
 *
 * The request body arrives on standard input; its length is the
 * CONTENT_LENGTH variable.  A device may replace this library with its own
 * build as long as it keeps these three functions and their meaning.
 */
#ifndef CGIPARSER_H
#define CGIPARSER_H

#include <stddef.h>
#include <stdint.h>

#if defined(CGIPARSER_BUILD)
#define CGIPARSER_API __attribute__((visibility("default")))
#else
#define CGIPARSER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads the request body: exactly CONTENT_LENGTH bytes of standard input,
 * never more.  CONTENT_LENGTH is parsed as a signed decimal number with
 * leading blanks and a sign allowed; unset, empty, unparsable or negative
 * means there is no body.  Returns 0 once the body is held, and non-zero
 * when it is longer than max_length, the input ends early, a read fails,
 * the body holds a NUL byte, or it has not arrived in whole within
 * CGI_BODY_TIMEOUT_SECONDS.
 */
CGIPARSER_API int32_t CGI_save_env(size_t max_length);

/*
 * The body captured by CGI_save_env as a NUL-terminated text owned by the
 * library ("" when there was no body), or NULL before a successful capture.
 */
CGIPARSER_API const char *CGI_get_query(void);

/* Releases the captured body.  Safe to call more than once. */
CGIPARSER_API void CGI_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif /* CGIPARSER_H */
