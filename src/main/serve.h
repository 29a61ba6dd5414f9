// SPDX-License-Identifier: MIT
// One request, from the CGI environment to the exit status.
#pragma once

#include "main/content_length.h"

inline constexpr unsigned MAX_CONTENT_LENGTH = 10240;

// Answers the request the CGI environment and standard input hold, writes
// exactly one response to standard output and returns the exit status.
int serve_request();

// The refusal message for a CONTENT_LENGTH, to be freed with g_free, or
// nullptr when the length is acceptable: a number of at most
// MAX_CONTENT_LENGTH, or an empty or unset text, which reads as 0.
char *content_length_refusal(const content_length &length);
