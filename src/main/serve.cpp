// SPDX-License-Identifier: MIT
#include "main/serve.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <cgiparser.h>
#include <zvlog.h>

#include "cgi/body_drain.h"
#include "methods/method_table.h"
#include "json/json_guard.h"
#include "json/owners.h"
#include "json/response.h"
#include "json/stack_room.h"

namespace {

// A process started with 0, 1 or 2 closed would hand that number to the
// next file it opens, such as the log socket, and the response would go
// there.  /dev/null takes each such place first: standard input reads as
// empty, standard error swallows what it gets, and standard output is
// opened for reading only, so that writing the answer fails as it would
// have on the closed descriptor and the exit status says so.  Without
// /dev/null the read end of an empty pipe stands in for 0 or 2, and a run
// without standard output ends at once, as nothing could be answered.
void keep_standard_descriptors_open()
{
	constexpr int DEV_NULL_FLAGS[] = {O_RDONLY, O_RDONLY, O_WRONLY};

	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// Every lower number is open, so fd is the one a new descriptor gets.
		if (open("/dev/null", DEV_NULL_FLAGS[fd]) != -1)
			continue;
		if (fd == STDOUT_FILENO)
			_exit(1);
		int ends[2];
		if (pipe(ends) == 0)
			close(ends[1]);
	}
}

// How the guard ends a run whose parser or serialiser ran out of memory:
// with the fallback body, which is never a success.
[[noreturn]] void end_with_fallback()
{
	(void)send_response(nullptr);
	_exit(1);
}

// Applies a method's apiVersion rule; nullptr when the request keeps it.
char *check_api_version(const method_entry &entry, const char *method, const char *api_version,
    int32_t *code)
{
	switch (entry.rule) {
	case api_version_rule::must_be_absent:
		if (!api_version)
			return nullptr;
		return format_error(PARAMETER_NOT_ALLOWED, code, "apiVersion", method);
	case api_version_rule::must_be_current:
		if (!api_version)
			return format_error(MISSING_PARAMETER, code, "apiVersion", method);
		if (g_strcmp0(api_version, API_VERSION) == 0)
			return nullptr;
		return format_error(UNSUPPORTED_API_VERSION, code, "apiVersion", api_version,
		    API_VERSION);
	}
	return nullptr;
}

// Checks the parsed request against the envelope and the method table and
// fills ctx; nullptr on success, otherwise the refusal message with *code set.
char *check_envelope(request_ctx *ctx, int32_t *code)
{
	json_error_t error;
	const char *api_version = nullptr;
	const char *method = nullptr;

	if (json_unpack_ex(ctx->request, &error, 0, "{s?s, s?s, s:s}", "apiVersion", &api_version,
	        "context", &ctx->context, "method", &method) != 0)
		return format_error(JSON_FORMAT, code, error.line, error.text);
	const method_entry *entry = find_method(method);
	if (!entry)
		return format_error(UNSUPPORTED_METHOD, code, method);
	ctx->handler = entry->handler;
	return check_api_version(*entry, method, api_version, code);
}

// Parses the captured body and runs the method it names; writes the one
// response, releases what the run holds and returns the exit status.
int parse_dispatch_and_answer(const char *body)
{
	request_ctx ctx{};
	json_error_t error;
	char *message = nullptr;
	int32_t code = ERR_INTERNAL;
	json_t *response = nullptr;

	ctx.request =
	    stack_takes_body(body, &error) ? json_guarded(json_loads, body, 0, &error) : nullptr;
	if (!ctx.request)
		message = format_error(JSON_SYNTAX, &code, error.line, error.text);
	else
		message = check_envelope(&ctx, &code);
	if (!message)
		response = ctx.handler(&ctx, &message, &code);

	// Only a handler's document that went out whole is a success.
	bool answered = false;
	if (response)
		answered = send_response(response);
	else
		send_error(code, message);
	// The response is out before the CGI library lets go of the body, and
	// the documents go last.
	CGI_cleanup();
	g_free(message);
	json_decref(ctx.request);
	json_decref(response);
	return answered ? 0 : 1;
}

constexpr char CONTENT_LENGTH[] = "CONTENT_LENGTH";

// The HTTP checks, in the order they run, each on one CGI variable; the
// first that fails refuses the request with its error (ERR_HTTP_REQUEST).
struct http_check {
	const char *variable;
	const char *required;       // the exact value (g_strcmp0: unset is unequal);
	                            // nullptr: a length, judged by content_length_refusal
	const api_message *refusal; // the fixed refusal; a length's is formatted
};
constexpr http_check HTTP_CHECKS[] = {
    // Only a POST carries a request.
    {"REQUEST_METHOD", "POST", &HTTP_METHOD},
    // The body is JSON, with no parameter (a charset) after the type.
    {"CONTENT_TYPE", "application/json", &HTTP_CONTENT_TYPE},
    // A decimal number of at most MAX_CONTENT_LENGTH, or empty.
    {CONTENT_LENGTH, nullptr, nullptr},
};

// Runs the HTTP checks and reads *length for the capture or the drain; the
// first check's refusal with *code set, or nullptr when every check passes.
// *formatted owns a refusal that had to be formatted.  CONTENT_LENGTH, which
// the drain of a refused body needs, is read even after a refusal of the
// method or the content type, though never judged then.  Each variable is
// read once, in the table's order.
const char *first_http_refusal(content_length *length, int32_t *code, gchar_ptr *formatted)
{
	const char *refusal = nullptr;
	bool length_read = false;

	for (const http_check &check : HTTP_CHECKS) {
		const char *value = getenv(check.variable);
		if (!check.required) {
			*length = parse_content_length(value);
			length_read = true;
			formatted->reset(content_length_refusal(*length, code));
			refusal = formatted->get();
		} else if (g_strcmp0(value, check.required) != 0) {
			*code = check.refusal->code;
			refusal = check.refusal->text;
		}
		if (refusal)
			break;
	}
	if (refusal && !length_read)
		*length = parse_content_length(getenv(CONTENT_LENGTH));
	return refusal;
}

} // namespace

int serve_request()
{
	keep_standard_descriptors_open();
	json_guard_install(end_with_fallback);
	zv_log_syslog();

	content_length length{};
	int32_t code = 0;
	gchar_ptr formatted;
	if (const char *refusal = first_http_refusal(&length, &code, &formatted)) {
		// The body a refusal leaves unread goes first (body_drain.h).
		drain_body(length);
		send_error(code, refusal);
		return 1;
	}
	if (CGI_save_env(MAX_CONTENT_LENGTH) != 0) {
		send_api_error(CAPTURE_FAILED);
		return 1;
	}
	drain_unannounced_body(length);
	return parse_dispatch_and_answer(CGI_get_query());
}
