// SPDX-License-Identifier: MIT
// One request, from the CGI environment to the exit status.
#pragma once

// Answers the request the CGI environment and standard input hold, writes
// exactly one response to standard output and returns the exit status.
int serve_request();
