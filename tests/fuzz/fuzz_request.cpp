// SPDX-License-Identifier: MIT
// Fuzz target over a whole request.  An input is three lines and the body:
//
//   REQUEST_METHOD\nCONTENT_TYPE\nCONTENT_LENGTH\nbody...
//
// A line "-" leaves its variable unset, a missing line too; a CONTENT_LENGTH
// of "@" is the body's length.  getAllMetadata reads the sample metadata.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <glib.h>

#include "fuzz_serve.h"

namespace {

struct variable {
	bool set = false;
	std::string value;
};

// The part of the body that the request is: as many bytes as CONTENT_LENGTH
// announces when the body holds them, all of it otherwise.
std::string_view request_read(const char *content_length, std::string_view body)
{
	if (!content_length)
		return body;
	char *end;
	errno = 0;
	const gint64 length = g_ascii_strtoll(content_length, &end, 10);
	if (errno != 0 || end == content_length || *end != '\0' || length < 0 ||
	    static_cast<guint64>(length) > body.size())
		return body;
	return body.substr(0, static_cast<size_t>(length));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_serve_init();
	setenv("VINDLE_METADATA_FILE", SAMPLE_METADATA, 1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string_view input(reinterpret_cast<const char *>(data), size);
	variable variables[3];
	size_t start = 0;
	for (variable &each : variables) {
		if (start > input.size())
			break;
		const size_t end = input.find('\n', start);
		const std::string_view line = input.substr(start, end - start);
		start = end == std::string_view::npos ? input.size() + 1 : end + 1;
		each = {line != "-", std::string(line)};
	}
	const std::string_view body = start <= input.size() ? input.substr(start) : "";
	if (variables[2].set && variables[2].value == "@")
		variables[2].value = std::to_string(body.size());

	auto value = [](const variable &each) { return each.set ? each.value.c_str() : nullptr; };
	const served answer =
	    serve_once(value(variables[0]), value(variables[1]), value(variables[2]), body);
	check_answer(answer, request_read(value(variables[2]), body));
	return 0;
}
