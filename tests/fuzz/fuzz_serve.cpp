// SPDX-License-Identifier: MIT
// What both fuzz targets share (fuzz_serve.h): standard input and output as
// memory files, the sink every log message must pass, one run of
// serve_request() and the property its answer must have.  The targets run
// it again and again in one process; README.md beside this file says what a
// run must leave as it found it.
#include "fuzz_serve.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <cgiparser.h>
#include <glib.h>

#include "alloc_only_texts.h"
#include "case_texts.h"
#include "main/serve.h"

namespace {

// Runs a request handler in-process again and again under a fuzzer and aborts at the first answer
// or log message outside the known ones. fuzz_serve_init comes first: it puts memory files at
// descriptors 0 and 1 and fills the texts the log sink compares with. serve_once then empties and
// rewinds those files, runs the handler and returns its status and output, which check_answer
// parses and judges against the request body.
constexpr int ERROR_CODES[] = {ERR_INTERNAL, ERR_UNSUPPORTED_API_VERSION, ERR_JSON_SYNTAX,
    ERR_UNSUPPORTED_METHOD, ERR_INVALID_PARAMETER, ERR_PARAMETER_NOT_ALLOWED, ERR_HTTP_REQUEST};
// The log lines the program writes: those of the case folders, that of an
// allocation failure, and a record not merged, shown in the frame of its
// line.
std::vector<std::string> log_texts;
record_log_frame record_frame;

// Reports on standard error because descriptor 1 is the memory file that answers are read from.
[[noreturn]] void finding(const char *what, const std::string &detail)
{
	fprintf(stderr, "finding: %s\n%s\n", what, detail.c_str());
	abort();
}

void checking_log_sink(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
	for (const std::string &text : log_texts)
		if (text == message)
			return;
	std::string record;
	if (in_frame(record_frame, message, &record))
		return;
	finding("a log message the program does not write", message);
}

// The environment keeps pointers into these, so they live as long as it.
std::string variables[3];

void set_variable(int slot, const char *name, const char *value)
{
	// Null removes the variable; an empty value would still leave it set, as "CONTENT_TYPE=".
	if (!value) {
		unsetenv(name);
		return;
	}
	variables[slot] = std::string(name) + "=" + value;
	putenv(variables[slot].data());
}

// The members of object, in order, are exactly names.
bool has_members(const json_t *object, std::initializer_list<const char *> names)
{
	// Jansson returns a null iterator for null or a non-object, so a missing object fails at its
	// first name.
	void *iter = json_object_iter(const_cast<json_t *>(object));
	for (const char *name : names) {
		if (!iter || strcmp(json_object_iter_key(iter), name) != 0)
			return false;
		iter = json_object_iter_next(const_cast<json_t *>(object), iter);
	}
	// A remaining iterator means an extra member, such as a third one after "apiVersion" and
	// "error".
	return !iter;
}

bool is_string(const json_t *value, const char *text)
{
	// A non-string gives null here, which g_strcmp0 accepts and finds unequal to any text.
	return g_strcmp0(json_string_value(value), text) == 0;
}

bool is_error(const json_t *document)
{
	const json_t *error = json_object_get(document, "error");
	const json_t *code = json_object_get(error, "code");
	if (!has_members(document, {"apiVersion", "error"}) ||
	    !is_string(json_object_get(document, "apiVersion"), api_version().c_str()) ||
	    !has_members(error, {"code", "message"}) || !json_is_integer(code) ||
	    !json_is_string(json_object_get(error, "message")))
		return false;
	for (int known : ERROR_CODES)
		if (json_integer_value(code) == known)
			return true;
	return false;
}

// A success document of either method, its context aside.
bool is_success(const json_t *document, bool with_context)
{
	const json_t *data = json_object_get(document, "data");
	const char *method = json_string_value(json_object_get(document, "method"));
	if (g_strcmp0(method, "getSupportedVersions") == 0) {
		json_ptr versions{json_pack("{s:[s]}", "apiVersions", api_version().c_str())};
		return (with_context ? has_members(document, {"method", "data", "context"})
		                     : has_members(document, {"method", "data"})) &&
		    json_equal(data, versions.get());
	}
	return g_strcmp0(method, "getAllMetadata") == 0 &&
	    (with_context ? has_members(document, {"apiVersion", "method", "data", "context"})
	                  : has_members(document, {"apiVersion", "method", "data"})) &&
	    is_string(json_object_get(document, "apiVersion"), api_version().c_str()) &&
	    json_is_object(data);
}

// The one document after the head, exactly as the serialiser writes it, or
// the fallback body; nullptr when the output is anything else.
json_ptr one_document(const std::string &output)
{
	if (output == fallback_answer())
		return json_ptr{json_loads(output.c_str() + answer_head().size(), 0, nullptr)};
	return serialised_document(output);
}

} // namespace

void fuzz_serve_init()
{
	int input = memfd_create("fuzz-stdin", 0);
	int output = memfd_create("fuzz-stdout", 0);
	if (input == -1 || output == -1 || dup2(input, STDIN_FILENO) == -1 ||
	    dup2(output, STDOUT_FILENO) == -1)
		abort();
	// The duplicates at 0 and 1 keep the memory files open.
	close(input);
	close(output);
	log_texts = every_case_log_text();
	log_texts.push_back(MERGED_OBJECT_FAILED_LOG);
	record_frame = record_not_merged_frame();
	(void)fallback_answer();
	setenv("ZV_LOG_STDERR", "1", 1);
	// The null domain takes messages logged without one. Without the two extra flags, fatal and
	// recursive messages would bypass this sink.
	g_log_set_handler(nullptr,
	    static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
	    checking_log_sink, nullptr);
}

served serve_once(const char *request_method, const char *content_type, const char *content_length,
    std::string_view body)
{
	set_variable(0, "REQUEST_METHOD", request_method);
	set_variable(1, "CONTENT_TYPE", content_type);
	set_variable(2, "CONTENT_LENGTH", content_length);
	// Truncating first matters: after a 10-byte body, a 4-byte one would otherwise keep 6 old
	// bytes. pwrite leaves the offset alone, so lseek does the rewinding.
	if (ftruncate(STDIN_FILENO, 0) != 0 ||
	    pwrite(STDIN_FILENO, body.data(), body.size(), 0) != ssize_t(body.size()) ||
	    lseek(STDIN_FILENO, 0, SEEK_SET) != 0 || ftruncate(STDOUT_FILENO, 0) != 0 ||
	    lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
		abort();

	served answer{serve_request(), {}};
	// Buffered output must reach the file before its size is taken.
	fflush(stdout);
	if (CGI_get_query())
		finding("the run left the CGI library holding the body", std::string(body));

	// Writing began at offset 0, so the current offset is the answer's length.
	const off_t size = lseek(STDOUT_FILENO, 0, SEEK_CUR);
	answer.output.resize(size);
	if (pread(STDOUT_FILENO, answer.output.data(), size, 0) != size)
		abort();
	return answer;
}

void check_answer(const served &answer, std::string_view body)
{
	json_ptr document = one_document(answer.output);
	if (!document)
		finding("not exactly one head and one document", answer.output);
	// An error is accepted whatever the body was, before the request is parsed.
	if (is_error(document.get())) {
		if (answer.status != 1)
			finding("an error answered with an exit status other than 1",
			    answer.output);
		return;
	}
	// json_loads needs a terminating NUL, which a string_view lacks; it also stops at a NUL inside
	// the body.
	const std::string text(body);
	json_ptr request{json_loads(text.c_str(), 0, nullptr)};
	// If the body does not parse, request and context are null, and a success must then carry no
	// context.
	const json_t *context = json_object_get(request.get(), "context");
	if (!is_success(document.get(), context != nullptr))
		finding("neither an error nor a success document", answer.output);
	if (context && !json_equal(context, json_object_get(document.get(), "context")))
		finding("a context other than the request's", answer.output);
	if (answer.status != 0)
		finding("a success answered with an exit status other than 0", answer.output);
}
