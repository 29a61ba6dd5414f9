// SPDX-License-Identifier: MIT
#include "cgi/environment.h"

#include <cstdlib>

namespace {

// The variable name, read at the first call and kept in *text with *read set.
const char *read_once(const char *name, bool *read, const char **text)
{
	if (!*read) {
		*text = getenv(name);
		*read = true;
	}
	return *text;
}

} // namespace

const char *cgi_request_method(cgi_environment *cgi)
{
	return read_once("REQUEST_METHOD", &cgi->method_read, &cgi->request_method);
}

const char *cgi_content_type(cgi_environment *cgi)
{
	return read_once("CONTENT_TYPE", &cgi->type_read, &cgi->content_type);
}

const content_length &cgi_content_length(cgi_environment *cgi)
{
	if (!cgi->length_read) {
		cgi->length = parse_content_length(getenv("CONTENT_LENGTH"));
		cgi->length_read = true;
	}
	return cgi->length;
}
