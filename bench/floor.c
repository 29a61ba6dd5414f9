// SPDX-License-Identifier: MIT
/*
 * The floor: the least a program linking the same libraries as vindle2.cgi
 * must do for the same answers on the benchmark's requests.  It reads the
 * CGI variables and the body, parses, checks, builds, serialises and writes,
 * and nothing else: no allocator of its own, no descriptor checks, no
 * logging set up, nothing released before exit.  Only the benchmark's
 * requests get the program's exact bytes (the bench checks them); others
 * get an answer of the same shape.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jansson.h>

#include "answer_texts.h"

static const char HEAD[] = ANSWER_HEAD;

struct output {
	char buffer[1 << 16];
	size_t used;
};

static int write_all(const char *text, size_t size)
{
	while (size > 0) {
		ssize_t n = write(STDOUT_FILENO, text, size);

		if (n <= 0)
			return -1;
		text += n;
		size -= (size_t)n;
	}
	return 0;
}

/* Jansson's dump callback: the answer goes out in 64 KiB writes, in one
 * pass, without the whole text ever being held. */
static int put(const char *text, size_t size, void *data)
{
	struct output *out = data;

	if (out->used + size > sizeof out->buffer) {
		if (write_all(out->buffer, out->used) != 0)
			return -1;
		out->used = 0;
		if (size > sizeof out->buffer)
			return write_all(text, size);
	}
	memcpy(out->buffer + out->used, text, size);
	out->used += size;
	return 0;
}

static int reply(const json_t *doc, int status)
{
	static struct output out;

	put(HEAD, sizeof HEAD - 1, &out);
	json_dump_callback(doc, put, &out, JSON_INDENT(2));
	put("\n", 1, &out);
	write_all(out.buffer, out.used);
	return status;
}

static int error(int code, const char *message)
{
	return reply(json_pack("{s:s, s:{s:i, s:s}}", "apiVersion", API_VERSION, "error", "code",
	                 code, "message", message),
	    1);
}

static int error_at(int code, const char *format, const json_error_t *error_record)
{
	char message[256];

	snprintf(message, sizeof message, format, error_record->line, error_record->text);
	return error(code, message);
}

static int merged_metadata(const char *context)
{
	const char *path = getenv("VINDLE_METADATA_FILE");
	int fd = open(path, O_RDONLY);
	struct stat st;
	char *text;
	json_t *records, *merged = json_object();

	if (fd < 0 || fstat(fd, &st) != 0)
		return error(1100, "Internal error getting metadata");
	text = malloc((size_t)st.st_size + 1);
	if (read(fd, text, (size_t)st.st_size) != st.st_size)
		return error(1100, "Internal error getting metadata");
	records = json_loadb(text, (size_t)st.st_size, 0, NULL);
	for (size_t i = 0; i < json_array_size(records); i++)
		if (json_object_update(merged, json_array_get(records, i)) != 0)
			return error(1100, "Internal error getting metadata");
	return reply(json_pack("{s:s, s:s, s:o, s:s*}", "apiVersion", API_VERSION, "method",
	                 "getAllMetadata", "data", merged, "context", context),
	    0);
}

int main(void)
{
	const char *request_method = getenv("REQUEST_METHOD");
	const char *content_type = getenv("CONTENT_TYPE");
	const char *content_length = getenv("CONTENT_LENGTH");
	const char *api_version = NULL, *context = NULL, *method;
	char body[10241];
	long length, got = 0;
	json_error_t error_record;
	json_t *request;

	if (!request_method || strcmp(request_method, "POST") != 0)
		return error(2200, "Unsupported HTTP request type, only POST supported");
	if (!content_type || strcmp(content_type, "application/json") != 0)
		return error(2200,
		    "Unsupported HTTP content type, only application/json supported");
	length = content_length ? strtol(content_length, NULL, 10) : 0;
	if (length < 0 || length > 10240)
		return error(2200, "Request content unnaturally large.");
	while (got < length) {
		ssize_t n = read(STDIN_FILENO, body + got, (size_t)(length - got));
		if (n <= 0)
			return error(1100, "Failed to handle query");
		got += n;
	}
	request = json_loadb(body, (size_t)length, 0, &error_record);
	if (!request)
		return error_at(2101, "JSON syntax error on line %d: %s", &error_record);
	if (json_unpack_ex(request, &error_record, 0, "{s?s, s?s, s:s}", "apiVersion", &api_version,
	        "context", &context, "method", &method) != 0)
		return error_at(2103, "JSON format error on line %d: %s", &error_record);
	if (strcmp(method, "getSupportedVersions") == 0 && !api_version)
		return reply(json_pack("{s:s, s:{s:[s]}, s:s*}", "method", "getSupportedVersions",
		                 "data", "apiVersions", API_VERSION, "context", context),
		    0);
	if (strcmp(method, "getAllMetadata") == 0 && api_version &&
	    strcmp(api_version, API_VERSION) == 0)
		return merged_metadata(context);
	return error(2102, "JSON unsupported method");
}
