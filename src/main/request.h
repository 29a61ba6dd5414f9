// SPDX-License-Identifier: MIT
// What main hands a method handler, and the contract every handler keeps.
#pragma once

#include <cstdint>

#include <jansson.h>

struct request_ctx;

// Returns a new response document, whose reference passes to the caller, or
// nullptr after storing a g_strdup_printf message (freed by the caller) and
// a code.  On success neither message nor code is touched.
using method_handler = json_t *(const request_ctx *ctx, char **message, int32_t *code);

struct request_ctx {
	json_t *request;         // the parsed request, owned by main
	const char *context;     // the request's context, borrowed from request
	method_handler *handler; // chosen from the method table
};
