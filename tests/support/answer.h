// SPDX-License-Identifier: MIT
// What the program writes on standard output, as the tests that read an
// answer whole expect it; the fallback body is its case folder's
// (case_texts.h).
#pragma once

#include <cstring>
#include <string>

#include "api/api.h"
#include "api/owners.h"

inline constexpr char ANSWER_HEAD[] = "Content-Type: application/json;charset=utf8\n\n";

// The document after the head, when the output is the head and exactly one
// document as the serialiser writes it, followed by one line feed; otherwise
// nullptr.
inline json_ptr serialised_document(const std::string &output)
{
	const size_t head = strlen(ANSWER_HEAD);
	if (output.size() <= head || output.compare(0, head, ANSWER_HEAD) != 0 ||
	    output.back() != '\n')
		return nullptr;
	const std::string body = output.substr(head, output.size() - head - 1);
	json_ptr document{json_loadb(body.data(), body.size(), 0, nullptr)};
	if (!document)
		return nullptr;
	gchar_ptr again{json_dumps(document.get(), JSON_INDENT(2))};
	return again && body == again.get() ? std::move(document) : nullptr;
}
