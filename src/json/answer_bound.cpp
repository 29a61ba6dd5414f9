// SPDX-License-Identifier: MIT
#include "json/answer_bound.h"

#include <algorithm>
#include <cstring>

#include "json/json_guard.h"

#ifndef VINDLE_ANSWER_MAX_BYTES
#error "VINDLE_ANSWER_MAX_BYTES must give the longest answer, in bytes"
#endif

const size_t ANSWER_MAX_BYTES = VINDLE_ANSWER_MAX_BYTES;

namespace {

// Enough for the answer of getSupportedVersions and every error document.
constexpr size_t FIRST_BLOCK = 4096;

// Takes one more block, as large as all before it, or what the bound
// leaves; false at the bound.
bool add_block(answer_text *text)
{
	const size_t left = ANSWER_MAX_BYTES - text->capacity;
	if (left == 0 || text->count == ANSWER_MAX_BLOCKS)
		return false;
	const size_t size = std::min(left, text->count == 0 ? FIRST_BLOCK : text->capacity);
	void *block = json_guard_allocate(size);
	if (!block)
		return false;
	text->blocks[text->count] = block;
	text->pieces[++text->count] = {block, 0};
	text->room = size;
	text->capacity += size;
	return true;
}

// Copies size bytes, at most the room left, to the end of the last block.
void put(answer_text *text, const char *bytes, size_t size)
{
	iovec &last = text->pieces[text->count];
	memcpy(static_cast<char *>(last.iov_base) + last.iov_len, bytes, size);
	last.iov_len += size;
	text->room -= size;
}

// The serialiser's output, appended to the answer; failing stops it.  The
// blocks are taken here, inside the serialiser's call, as its own memory is.
int append(const char *bytes, size_t size, void *data)
{
	auto *text = static_cast<answer_text *>(data);

	while (size > text->room) {
		const size_t taken = text->room;
		if (taken > 0)
			put(text, bytes, taken);
		bytes += taken;
		size -= taken;
		if (!add_block(text))
			return -1;
	}
	if (size > 0)
		put(text, bytes, size);
	return 0;
}

} // namespace

answer_text::~answer_text()
{
	for (size_t i = 0; i < count; i++)
		json_guard_release(blocks[i]);
}

bool serialise_within_bound(const json_t *document, size_t flags, answer_text *text)
{
	return json_dump_callback(document, append, text, flags) == 0;
}
