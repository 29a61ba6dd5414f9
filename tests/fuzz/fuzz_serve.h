// SPDX-License-Identifier: MIT
// What both fuzz targets share: serve_request() in-process, again and again,
// and the property every answer must have.
#pragma once

#include <string>
#include <string_view>

struct served {
	int status;
	std::string output;
};

// Redirects standard input and output to memory files and sends every log
// message to a checking sink; once, before the first serve_once.
void fuzz_serve_init();

// Runs serve_request() once with the CGI variables given (nullptr: unset) and
// body as standard input.  Aborts, which the fuzzer reports, when the run
// leaves the CGI library holding a body.
served serve_once(const char *request_method, const char *content_type, const char *content_length,
    std::string_view body);

// Aborts unless the answer is exactly one head and one document, an error
// with status 1 or a success with status 0 that carries the request's
// context (the body's "context" string) and nothing else of it.
void check_answer(const served &answer, std::string_view body);
