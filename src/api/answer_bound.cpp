// SPDX-License-Identifier: MIT
#include "api/answer_bound.h"

#ifndef VINDLE_ANSWER_MAX_BYTES
#error "VINDLE_ANSWER_MAX_BYTES must give the longest answer, in bytes"
#endif

const size_t ANSWER_MAX_BYTES = VINDLE_ANSWER_MAX_BYTES;

namespace {

// Counts the serialiser's output; failing once past the bound stops it.
int count_within_bound(const char *, size_t size, void *data)
{
	auto *length = static_cast<size_t *>(data);

	*length += size;
	return *length <= ANSWER_MAX_BYTES ? 0 : -1;
}

} // namespace

bool answer_within_bound(const json_t *document, size_t flags)
{
	size_t length = 0;

	return json_dump_callback(document, count_within_bound, &length, flags) == 0;
}
