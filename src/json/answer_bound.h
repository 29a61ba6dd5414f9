// SPDX-License-Identifier: MIT
// The longest answer the program sends, and the one serialisation that
// keeps it.  Metadata within its bound can still make an answer hundreds of
// times its size (the indentation of each level grows with its depth), and
// the answer is held whole in memory before it is written: so the
// serialiser writes into blocks that stop growing at the bound, and an
// answer past it fails as a serialisation that runs out of memory does.
#pragma once

#include <cstddef>

#include <sys/uio.h>

#include <jansson.h>

// The bound, in bytes of serialised document (without the line feed that
// follows it), set when the program is configured (VINDLE_ANSWER_MAX_BYTES).
extern const size_t ANSWER_MAX_BYTES;

// Each block takes as many bytes as all before it, so that these many cover
// any bound.
inline constexpr size_t ANSWER_MAX_BLOCKS = 64;

// A serialised answer, as the checked write sends it: its text in blocks
// from the allocation guard (json_guard.h), pieces[1] to pieces[count] in
// order, each iov_len the bytes it holds, and all of them together never
// more than ANSWER_MAX_BYTES; pieces[0] and pieces[count + 1] are left for
// what frames the text when it is written, which may move the pieces on
// as it goes.  Its blocks go back with it.
struct answer_text {
	iovec pieces[ANSWER_MAX_BLOCKS + 2];
	void *blocks[ANSWER_MAX_BLOCKS]; // as taken, for their release
	size_t count = 0;                // blocks taken
	size_t room = 0;                 // bytes free in the last
	size_t capacity = 0;             // bytes of all the blocks

	answer_text() = default;
	~answer_text();
	answer_text(const answer_text &) = delete;
	answer_text &operator=(const answer_text &) = delete;
};

// Serialises document with flags into text, which is empty, in one pass of
// Jansson's serialiser.  False when the document takes more than
// ANSWER_MAX_BYTES or a block cannot be had; the serialiser stops there,
// and what it wrote is no answer.
bool serialise_within_bound(const json_t *document, size_t flags, answer_text *text);
