// SPDX-License-Identifier: MIT
// The documents that cross the HTTP boundary: the API version, the error
// codes, and the two ways a response leaves the program.
#pragma once

#include <cstdint>

#include <jansson.h>

inline constexpr char API_VERSION[] = "0.1";

inline constexpr int32_t ERR_INTERNAL = 1100;
inline constexpr int32_t ERR_UNSUPPORTED_API_VERSION = 2100;
inline constexpr int32_t ERR_JSON_SYNTAX = 2101;
inline constexpr int32_t ERR_UNSUPPORTED_METHOD = 2102;
inline constexpr int32_t ERR_INVALID_PARAMETER = 2103;
inline constexpr int32_t ERR_PARAMETER_NOT_ALLOWED = 2104;
inline constexpr int32_t ERR_HTTP_REQUEST = 2200;

// Writes the head and the document to standard output, or the fallback body
// when there is no document or it cannot be serialised.  A standard output
// that does not block is waited for until it has taken every byte.  True
// only when the document went out whole: false for the fallback body, and
// for a write that failed or was cut short.  The caller keeps its reference.
[[nodiscard]] bool send_response(const json_t *document);

// Writes the error document for code and message, or the fallback body when
// that document cannot be built.  The message stays the caller's.
void send_error(int32_t code, const char *message);

// Sets the caller's context as the response's last member; true when there
// was none to add.  A success answer never goes out without the context it
// was given.
bool add_context(json_t *response, const char *context);
