// SPDX-License-Identifier: MIT
// What the program writes on standard output, as the tests that read an
// answer whole expect it, its head and version from a case folder; the
// fallback body is its case folder's (case_texts.h).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "json/owners.h"
#include "json/response.h"

#include "case_folder.h"

// The case whose answer pins what every answer begins with and the one API
// version the program speaks: a test takes both from it, never from the
// program, so that a wrong head or version in the program fails it.
inline constexpr char VERSIONS_CASE[] = "versions";

// The versions case's standard output: the head, then its document.
inline const std::string &versions_answer()
{
	static const std::string answer = [] {
		std::string expected;
		if (!case_file(std::string(CASES_DIR) + "/" + VERSIONS_CASE + "/expected", false,
		        &expected) ||
		    expected.find("\n\n") == std::string::npos)
			abort();
		return expected;
	}();
	return answer;
}

// The head every answer begins with, its blank line included.
inline const std::string &answer_head()
{
	static const std::string head =
	    versions_answer().substr(0, versions_answer().find("\n\n") + 2);
	return head;
}

// The API version, the one the versions case answers with.
inline const std::string &api_version()
{
	static const std::string version = [] {
		const std::string &answer = versions_answer();
		json_ptr document{json_loads(answer.c_str() + answer_head().size(), 0, nullptr)};
		const char *first = json_string_value(json_array_get(
		    json_object_get(json_object_get(document.get(), "data"), "apiVersions"), 0));
		if (!first)
			abort();
		return std::string(first);
	}();
	return version;
}

// The document after the head, when the output is the head and exactly one
// document as the serialiser writes it, followed by one line feed; otherwise
// nullptr.
inline json_ptr serialised_document(const std::string &output)
{
	const size_t head = answer_head().size();
	if (output.size() <= head || output.compare(0, head, answer_head()) != 0 ||
	    output.back() != '\n')
		return nullptr;
	const std::string body = output.substr(head, output.size() - head - 1);
	json_ptr document{json_loadb(body.data(), body.size(), 0, nullptr)};
	if (!document)
		return nullptr;
	gchar_ptr again{json_dumps(document.get(), JSON_INDENT(2))};
	return again && body == again.get() ? std::move(document) : nullptr;
}
