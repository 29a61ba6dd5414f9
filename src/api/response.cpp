#include "api.h"

#include <cstdio>

#include "json_guard.h"

namespace {

constexpr char RESPONSE_HEAD[] = "Content-Type: application/json;charset=utf8\n\n";

// Written in pieces so that no allocation stands between a failure and its
// answer.
constexpr const char *FALLBACK_BODY[] = {
	"{",
	"\t\"apiVersion\": \"0.1\",",
	"\t\"error\": {",
	"\t\t\"code\": 1100,",
	"\t\t\"message\": \"Fatal Internal Error: Failed to generate specific error message \"",
	"\t}",
	"}",
};

} // namespace

void send_response(const json_t *document)
{
	char *text = nullptr;

	if (document) {
		fatal_allocation_scope scope;
		text = json_dumps(document, JSON_INDENT(2));
	}

	fputs(RESPONSE_HEAD, stdout);
	if (text) {
		puts(text);
		g_free(text);
		return;
	}
	for (const char *piece : FALLBACK_BODY)
		fputs(piece, stdout);
	putchar('\n');
}

void send_error(int32_t code, const char *message)
{
	json_t *document = json_pack("{s:s, s:{s:i, s:s}}", "apiVersion", API_VERSION,
	    "error", "code", static_cast<int>(code), "message", message);

	send_response(document);
	json_decref(document);
}

bool add_context(json_t *response, const char *context)
{
	return !context || json_object_set_new(response, "context", json_string(context)) == 0;
}
