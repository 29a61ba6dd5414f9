// SPDX-License-Identifier: MIT
// The checks a request must pass before its method runs, from the CGI
// variables to the method's apiVersion rule, in one table, in the order
// their refusals answer: the first it fails is the answer.
#pragma once

#include <cstdint>

#include <jansson.h>

#include "cgi/environment.h"
#include "main/request.h"
#include "methods/method_table.h"
#include "json/owners.h"

// Where the body stands: a refusal before the capture leaves it to drain,
// and only a captured body is the CGI library's to release.
enum class body_state {
	unread,
	captured,
	capture_failed,
};

// What a request has come to as its checks pass: each check reads what
// those before it found and adds what it finds.
struct request_run {
	cgi_environment cgi;       // read as the checks need it
	body_state body;           // unread until the capture's check
	const char *body_text;     // lent by the CGI library once captured
	request_ctx ctx;           // the parsed request and its method's handler
	const char *method;        // the envelope's method member
	const method_entry *entry; // the method table's entry for it
	const char *api_version;   // the envelope's apiVersion, nullptr when absent
	json_error_t error;        // the parser's or the unpacker's account
	int32_t code;              // a refusal's code
	gchar_ptr formatted;       // a refusal's message that had to be formatted
};

// Runs the checks in order on run, a new one; the first refusal's
// message with run->code set (owned by run->formatted when formatted), or
// nullptr when the request passes every check and ctx is ready for its
// handler.
const char *first_refusal(request_run *run);
