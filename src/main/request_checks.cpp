// SPDX-License-Identifier: MIT
#include "main/request_checks.h"

#include <cgiparser.h>

#include "catalogue/messages.h"
#include "cgi/body_drain.h"
#include "json/json_guard.h"
#include "json/stack_room.h"

namespace {

// A check: nullptr when the request keeps its rule, otherwise the refusal
// (refuse).
using request_check = const char *(request_run *run);

const char *refuse(request_run *run, const api_message &refusal)
{
	run->code = refusal.code;
	return refusal.text;
}

// formatted is a message format_error made, with run->code set.
const char *refuse(request_run *run, char *formatted)
{
	run->formatted.reset(formatted);
	return run->formatted.get();
}

const char *method_is_post(request_run *run)
{
	if (g_strcmp0(cgi_request_method(&run->cgi), "POST") == 0)
		return nullptr;
	return refuse(run, HTTP_METHOD);
}

const char *content_is_json(request_run *run)
{
	if (g_strcmp0(cgi_content_type(&run->cgi), "application/json") == 0)
		return nullptr;
	return refuse(run, HTTP_CONTENT_TYPE);
}

const char *length_accepted(request_run *run)
{
	char *refusal = content_length_refusal(cgi_content_length(&run->cgi), &run->code);
	return refusal ? refuse(run, refusal) : nullptr;
}

const char *body_captured(request_run *run)
{
	if (CGI_save_env(MAX_CONTENT_LENGTH) != 0) {
		run->body = body_state::capture_failed;
		return refuse(run, CAPTURE_FAILED);
	}
	run->body = body_state::captured;
	run->body_text = CGI_get_query();
	// The capture took the announced bytes; what came without a length
	// goes before the answer (body_drain.h).
	drain_unannounced_body(cgi_content_length(&run->cgi));
	return nullptr;
}

// The parser's account of a body it could not take, or of one the stack
// could not take, in the parser's words.
const char *syntax_refusal(request_run *run)
{
	return refuse(run, format_error(JSON_SYNTAX, &run->code, run->error.line, run->error.text));
}

const char *stack_takes_nesting(request_run *run)
{
	return stack_takes_body(run->body_text, &run->error) ? nullptr : syntax_refusal(run);
}

const char *body_parses(request_run *run)
{
	run->ctx.request = json_guarded(json_loads, run->body_text, 0, &run->error);
	return run->ctx.request ? nullptr : syntax_refusal(run);
}

const char *envelope_unpacks(request_run *run)
{
	if (json_unpack_ex(run->ctx.request, &run->error, 0, "{s?s, s?s, s:s}", "apiVersion",
	        &run->api_version, "context", &run->ctx.context, "method", &run->method) == 0)
		return nullptr;
	return refuse(run, format_error(JSON_FORMAT, &run->code, run->error.line, run->error.text));
}

const char *method_served(request_run *run)
{
	const method_entry *entry = find_method(run->method);
	if (!entry)
		return refuse(run, format_error(UNSUPPORTED_METHOD, &run->code, run->method));
	run->entry = entry;
	run->ctx.handler = entry->handler;
	return nullptr;
}

const char *api_version_kept(request_run *run)
{
	const char *given = run->api_version;
	switch (run->entry->rule) {
	case api_version_rule::must_be_absent:
		if (!given)
			return nullptr;
		return refuse(run,
		    format_error(PARAMETER_NOT_ALLOWED, &run->code, "apiVersion", run->method));
	case api_version_rule::must_be_current:
		if (!given)
			return refuse(run,
			    format_error(MISSING_PARAMETER, &run->code, "apiVersion", run->method));
		if (g_strcmp0(given, API_VERSION) == 0)
			return nullptr;
		return refuse(run,
		    format_error(UNSUPPORTED_API_VERSION, &run->code, "apiVersion", given,
		        API_VERSION));
	}
	return nullptr;
}

constexpr request_check *REQUEST_CHECKS[] = {
    // Only a POST carries a request (ERR_HTTP_REQUEST).
    method_is_post,
    // The body is JSON, with no parameter (a charset) after the type.
    content_is_json,
    // CONTENT_LENGTH a decimal number of at most MAX_CONTENT_LENGTH, or empty.
    length_accepted,
    // The CGI library holds the body (ERR_INTERNAL when it cannot).
    body_captured,
    // The stack left takes the body's nesting, judged before the parser
    // recurses into it (stack_room.h); refused as the parser would.
    stack_takes_nesting,
    // The body is one JSON text (ERR_JSON_SYNTAX).
    body_parses,
    // An object whose method is a string, with apiVersion and context
    // strings when given (ERR_INVALID_PARAMETER).
    envelope_unpacks,
    // A method of the method table (ERR_UNSUPPORTED_METHOD).
    method_served,
    // The apiVersion the method's rule asks for, or none where it asks none.
    api_version_kept,
};

} // namespace

const char *first_refusal(request_run *run)
{
	for (request_check *check : REQUEST_CHECKS)
		if (const char *refusal = check(run))
			return refusal;
	return nullptr;
}
