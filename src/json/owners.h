// SPDX-License-Identifier: MIT
// Owners of the two kinds of heap memory the program holds: a reference to
// a JSON document, and a text to be freed with g_free (GLib's strings and
// the text of json_dumps and libvindle's).
#pragma once

#include <memory>

#include <glib.h>
#include <jansson.h>

struct json_deleter {
	void operator()(json_t *json) const noexcept { json_decref(json); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

struct g_free_deleter {
	void operator()(void *memory) const noexcept { g_free(memory); }
};
using gchar_ptr = std::unique_ptr<char, g_free_deleter>;
