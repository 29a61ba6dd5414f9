// SPDX-License-Identifier: MIT
// The two ways a response leaves the program: a document, or the error
// document of a code and a message of the catalogue (catalogue/messages.h).
#pragma once

#include <cstdint>

#include <jansson.h>

#include "catalogue/messages.h"

// Writes the head and the document to standard output, or the fallback body
// when there is no document or it cannot be serialised.  A standard output
// that does not block is waited for until it has taken every byte.  True
// only when the document went out whole: false for the fallback body, and
// for a write that failed or was cut short.  The caller keeps its reference.
[[nodiscard]] bool send_response(const json_t *document);

// Writes the error document for code and message, or the fallback body when
// that document cannot be built.  The message stays the caller's.  With C
// linkage, so that its name is the same however its types are spelt (the
// allocation sweep wraps it by name).
extern "C" void send_error(int32_t code, const char *message);

// Writes the error document of one entry of the catalogue.
inline void send_api_error(const api_message &error)
{
	send_error(error.code, error.text);
}

// Sets the caller's context, when there is one, as the response's last
// member.  True when the response holds the context given or none was given;
// false when it could not be added, and a success answer never goes out
// without the context it was given.
bool add_context(json_t *response, const char *context);
