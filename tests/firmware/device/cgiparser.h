// SPDX-License-Identifier: MIT
/* A device's own request reader, written apart from platform/'s stand-in:
 * the same three functions, declared as a device SDK would. */
#ifndef DEVICE_CGIPARSER_H
#define DEVICE_CGIPARSER_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
int32_t CGI_save_env(size_t max_length);
const char *CGI_get_query(void);
void CGI_cleanup(void);
#ifdef __cplusplus
}
#endif
#endif
