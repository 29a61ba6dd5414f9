// SPDX-License-Identifier: MIT
// One request, from the CGI environment to the exit status.
#pragma once

inline constexpr unsigned MAX_CONTENT_LENGTH = 10240;

// Answers the request the CGI environment and standard input hold, writes
// exactly one response to standard output and returns the exit status.
int serve_request();

// The refusal message for a CONTENT_LENGTH text (nullptr: unset), to be
// freed with g_free, or nullptr when the length is acceptable.
char *content_length_refusal(const char *text);
