// SPDX-License-Identifier: MIT
// The CGI variables a request is judged by.  Each is read from the
// environment when it is first needed, and only once: a refusal of the
// method reads no CONTENT_TYPE, while the drain of the body it leaves
// unread still needs CONTENT_LENGTH.
#pragma once

#include "cgi/content_length.h"

struct cgi_environment {
	bool method_read, type_read, length_read; // which of the three are read
	const char *request_method;               // nullptr when unset
	const char *content_type;                 // nullptr when unset
	content_length length;
};

// REQUEST_METHOD, CONTENT_TYPE and CONTENT_LENGTH as the web server set them.
const char *cgi_request_method(cgi_environment *cgi);
const char *cgi_content_type(cgi_environment *cgi);
const content_length &cgi_content_length(cgi_environment *cgi);
