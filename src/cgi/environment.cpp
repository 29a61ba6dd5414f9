// SPDX-License-Identifier: MIT
#include "cgi/environment.h"

#include <cstdlib>

const char *cgi_request_method(cgi_environment *cgi)
{
	if (!cgi->method_read) {
		cgi->request_method = getenv("REQUEST_METHOD");
		cgi->method_read = true;
	}
	return cgi->request_method;
}

const char *cgi_content_type(cgi_environment *cgi)
{
	if (!cgi->type_read) {
		cgi->content_type = getenv("CONTENT_TYPE");
		cgi->type_read = true;
	}
	return cgi->content_type;
}

const content_length &cgi_content_length(cgi_environment *cgi)
{
	if (!cgi->length_read) {
		cgi->length = parse_content_length(getenv("CONTENT_LENGTH"));
		cgi->length_read = true;
	}
	return cgi->length;
}
