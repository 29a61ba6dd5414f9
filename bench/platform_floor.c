// SPDX-License-Identifier: MIT
/*
 * The floor over the platform libraries: the least a program must do for
 * the answers of getSupportedVersions and getAllMetadata with the same
 * platform libraries as vindle2.cgi, linked the same way.  It captures the
 * body through libcgiparser, parses it, takes the metadata from libvindle,
 * merges the records in one pass, serialises the answer with one json_dumps
 * (JSON_INDENT(2)), writes it with one writev and releases what the
 * interface gives it to release (the CGI library's capture, the metadata
 * text, the documents, the serialised text): no allocator of its own, no
 * descriptor checks, no logging set up, no bounds, no error document but
 * the metadata's.  Only those two methods, on the bench's requests, get the
 * program's exact bytes (the bench checks them).
 */
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cgiparser.h>
#include <jansson.h>
#include <vindle.h>

#include "answer_texts.h"

static const char HEAD[] = ANSWER_HEAD;

static int reply(json_t *document, int status)
{
	char *text = json_dumps(document, JSON_INDENT(2));
	struct iovec answer[] = {{(void *)HEAD, sizeof HEAD - 1}, {text, strlen(text)},
	    {(void *)"\n", 1}};

	if (writev(STDOUT_FILENO, answer, 3) <= 0)
		status = 1;
	free(text);
	json_decref(document);
	return status;
}

static int failed(void)
{
	return reply(json_pack("{s:s, s:{s:i, s:s}}", "apiVersion", API_VERSION, "error", "code",
	                 1100, "message", "Internal error getting metadata"),
	    1);
}

static int merged_metadata(const char *context)
{
	char *text = vindle_get_metadata();
	json_t *records = text ? json_loads(text, 0, NULL) : NULL;
	json_t *merged = json_object();

	for (size_t i = 0; i < json_array_size(records); i++)
		if (json_object_update(merged, json_array_get(records, i)) != 0)
			return failed();
	if (!records)
		return failed();
	free(text);
	json_decref(records);
	return reply(json_pack("{s:s, s:s, s:o, s:s*}", "apiVersion", API_VERSION, "method",
	                 "getAllMetadata", "data", merged, "context", context),
	    0);
}

int main(void)
{
	const char *api_version = NULL, *context = NULL, *method = NULL;
	json_t *request;
	int status = 1;

	if (strcmp(getenv("REQUEST_METHOD"), "POST") != 0 ||
	    strcmp(getenv("CONTENT_TYPE"), "application/json") != 0 ||
	    strtoll(getenv("CONTENT_LENGTH"), NULL, 10) > 10240 || CGI_save_env(10240) != 0)
		return 1;
	request = json_loads(CGI_get_query(), 0, NULL);
	if (json_unpack(request, "{s?s, s?s, s:s}", "apiVersion", &api_version, "context", &context,
	        "method", &method) != 0)
		return 1;
	if (strcmp(method, "getSupportedVersions") == 0 && !api_version)
		status = reply(json_pack("{s:s, s:{s:[s]}, s:s*}", "method", "getSupportedVersions",
		                   "data", "apiVersions", API_VERSION, "context", context),
		    0);
	else if (strcmp(method, "getAllMetadata") == 0 && api_version &&
	    strcmp(api_version, API_VERSION) == 0)
		status = merged_metadata(context);
	CGI_cleanup();
	json_decref(request);
	return status;
}
