// SPDX-License-Identifier: MIT
// Reading a request body that nothing will use.  Some web servers (Apache's
// mod_cgid) write the whole body into the program before they read its
// answer, and throw the answer away when the program leaves without taking
// the body.  So every path that leaves the body unread reads it first.
#pragma once

#include <cstddef>

#include "cgi/content_length.h"

// The most a drain reads: a longer body is the web server's to refuse.
inline constexpr std::size_t DRAIN_MAX_BYTES = 1 << 20;
// How long a drain waits for the body, as long as its capture would.
inline constexpr int BODY_DEADLINE_SECONDS = 10;

struct drain_limits {
	std::size_t max_bytes;
	int deadline_ms;
};
inline constexpr drain_limits DRAIN_LIMITS{DRAIN_MAX_BYTES, BODY_DEADLINE_SECONDS * 1000};

// For a request refused before its body was read: reads and discards the
// bytes CONTENT_LENGTH announces, and not one more; when it announces none
// (unset, empty, negative, not a number), up to the end of input.  Returns
// the bytes discarded.
std::size_t drain_body(const content_length &length, drain_limits limits = DRAIN_LIMITS);

// For a request whose body was captured: the capture took the announced
// bytes, so this reads only a body that came without a length (a chunked
// request that the server streams on), up to the end of input.
std::size_t drain_unannounced_body(const content_length &length,
    drain_limits limits = DRAIN_LIMITS);
